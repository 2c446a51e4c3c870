// Router advertisements on the wire: the ICMPv6 socket of each interface, its timer, solicitations, and relaying
// between the master and the other interfaces.
#include "core/files.h"
#include "core/ipv6/neighbour_discovery.h"
#include "core/text.h"
#include "core/ulog.h"
#include "ipv6server/daemon.h"
#include "ipv6server/kernel/packets.h"

#include <netinet/icmp6.h>
#include <sys/random.h>
#include <unistd.h>

namespace vx::dorozo {
namespace {

constexpr milliseconds first_advertisement{1000};
constexpr milliseconds reaction_delay{1000};

bool join(int fd, int ifindex, const ip_address& group, bool add) {
    ipv6_mreq request{};
    request.ipv6mr_multiaddr = group.v6();
    request.ipv6mr_interface = static_cast<unsigned>(ifindex);
    return setsockopt(fd, IPPROTO_IPV6, add ? IPV6_ADD_MEMBERSHIP : IPV6_DROP_MEMBERSHIP, &request, sizeof(request)) ==
           0;
}

uint32_t random32() {
    uint32_t value = 0;
    if (getrandom(&value, sizeof(value), 0) != sizeof(value))
        value = static_cast<uint32_t>(monotonic_seconds());
    return value;
}

std::vector<kernel_route> read_routes(int fd) {
    std::string text;
    std::array<char, 4096> buffer;
    off_t offset = 0;
    for (;;) {
        const ssize_t got = pread(fd, buffer.data(), buffer.size(), offset);
        if (got <= 0)
            break;
        text.append(buffer.data(), static_cast<size_t>(got));
        offset += got;
    }
    std::vector<kernel_route> routes;
    for (const std::string_view line : split(text, '\n'))
        if (auto route = parse_ipv6_route_line(line))
            routes.push_back(std::move(*route));
    return routes;
}

} // namespace

std::optional<ip_address> dorozo_daemon::link_local_of(dorozo_interface& iface) {
    if (iface.link_local)
        return iface.link_local;
    for (const link_address& local : netlink_.get_interface_linklocal(iface.ifindex))
        if (!local.tentative) {
            iface.link_local = local.address;
            return iface.link_local;
        }
    // Failing that, the source that the kernel would choose towards the routers.
    const unique_fd probe{socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6)};
    sockaddr_in6 target = socket_address(all_routers(), 0, iface.ifindex);
    sockaddr_in6 source{};
    socklen_t size = sizeof(source);
    if (probe && connect(probe.get(), reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0 &&
        getsockname(probe.get(), reinterpret_cast<sockaddr*>(&source), &size) == 0 &&
        ip_address{source.sin6_addr}.is_link_local())
        iface.link_local = ip_address{source.sin6_addr};
    return iface.link_local;
}

void dorozo_daemon::router_close(dorozo_interface& iface) {
    uloop_timeout_cancel(iface.ra_timer);
    uloop_fd_delete(iface.ra_watcher);
    iface.ra_socket.reset();
    iface.ra_rearm = false;
}

void dorozo_daemon::router_setup_interface(dorozo_interface& iface, bool enable) {
    enable = enable && iface.settings.ra != dorozo_mode::disabled;
    if (!enable) {
        if (iface.ra_socket && !iface.master()) {
            uloop_timeout_cancel(iface.ra_timer);
            if (std::exchange(iface.ra_rearm, false))
                ra_send_advertisement(iface, std::nullopt);
        }
        router_close(iface);
        return;
    }

    if (!iface.ra_socket) {
        unique_fd fd = open_interface_socket(SOCK_RAW, IPPROTO_ICMPV6, iface.ifname);
        if (!fd)
            return;
        const int raw = fd.get();
        icmp6_filter filter;
        ICMP6_FILTER_SETBLOCKALL(&filter);
        ICMP6_FILTER_SETPASS(ND_ROUTER_SOLICIT, &filter);
        ICMP6_FILTER_SETPASS(ND_ROUTER_ADVERT, &filter);
        if (!set_socket_option(raw, IPPROTO_RAW, IPV6_CHECKSUM, 2, "setsockopt(IPV6_CHECKSUM)") ||
            !set_socket_option(raw, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 255, "setsockopt(IPV6_MULTICAST_HOPS)") ||
            !set_socket_option(raw, IPPROTO_IPV6, IPV6_UNICAST_HOPS, 255, "setsockopt(IPV6_UNICAST_HOPS)") ||
            !set_socket_option(raw, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1, "setsockopt(IPV6_RECVPKTINFO)") ||
            !set_socket_option(raw, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, 1, "setsockopt(IPV6_RECVHOPLIMIT)") ||
            !set_socket_option(raw, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, 0, "setsockopt(IPV6_MULTICAST_LOOP)"))
            return;
        if (setsockopt(raw, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof(filter)) < 0) {
            ulog(LOG_ERR, "setsockopt(ICMP6_FILTER): %m\n");
            return;
        }
        iface.ra_socket = std::move(fd);
        iface.ra_sent = 0;
        iface.ra_watcher.fd = iface.ra_socket.get();
        uloop_fd_add(iface.ra_watcher, ULOOP_READ | ULOOP_ERROR_CALLBACK);
    } else {
        uloop_timeout_cancel(iface.ra_timer);
        join(iface.ra_socket.get(), iface.ifindex, all_nodes(), false);
        join(iface.ra_socket.get(), iface.ifindex, all_routers(), false);
    }

    bool joined = true;
    iface.ra_rearm = false;
    if (iface.settings.ra == dorozo_mode::server) {
        joined = join(iface.ra_socket.get(), iface.ifindex, all_routers(), true);
        iface.ra_rearm = !iface.master();
        if (iface.ra_rearm)
            uloop_timeout_set(iface.ra_timer, first_advertisement);
    } else if (iface.settings.ra == dorozo_mode::relay && iface.master()) {
        joined = join(iface.ra_socket.get(), iface.ifindex, all_nodes(), true);
        send_router_solicitation(iface);
    } else {
        joined = join(iface.ra_socket.get(), iface.ifindex, all_routers(), true);
    }
    if (!joined) {
        ulog(LOG_ERR, "setsockopt(IPV6_ADD_MEMBERSHIP): %m\n");
        router_close(iface);
    }
}

void dorozo_daemon::send_router_solicitation(dorozo_interface& iface) {
    ulog(LOG_NOTICE, "Sending RS to %s\n", iface.ifname.c_str());
    byte_writer out;
    put_icmpv6_header(out, icmpv6_type::router_solicitation).u32(0);
    dorozo_send(iface.ra_socket.get(), socket_address(all_routers(), 0), out.view(), iface.ifindex, iface.ifname);
}

std::chrono::milliseconds dorozo_daemon::ra_send_advertisement(dorozo_interface& iface,
                                                               const std::optional<ip_address>& to) {
    const int64_t now = monotonic_seconds();
    const std::span<const dorozo_address> addresses =
        iface.ra_rearm ? std::span<const dorozo_address>{iface.addresses} : std::span<const dorozo_address>{};
    std::vector<kernel_route> routes;
    if (iface.settings.ra_default == 0 && !addresses.empty() && route_table_)
        routes = read_routes(route_table_.get());
    const std::optional<ip_address> local = link_local_of(iface);

    ra_input input{
        .settings = iface.settings,
        .ifname = iface.ifname,
        .dhcpv6_enabled = iface.settings.dhcpv6 != dorozo_mode::disabled,
        .addresses = addresses,
        .stopping = !iface.ra_rearm,
        .hardware_address = iface.hardware_address,
        .device_hop_limit = static_cast<int>(
            parse_number<int32_t>(
                trim(read_file(concat("/proc/sys/net/ipv6/conf/", iface.ifname, "/hop_limit"), 64).value_or("")))
                .value_or(0)),
        .have_link_local = iface.have_link_local || local.has_value(),
        .dns_address = dorozo_get_dns_address(iface, now, [&] { return local; }),
        .resolver_domain = iface.settings.search.empty() ? resolver_domain() : std::string{},
        .routes = routes,
        .now = now,
        .random = random32(),
        .sent = iface.ra_sent,
    };
    const ra_output output = ra_build_advertisement(input, iface.pio);
    if (output.message.empty() || !iface.ra_socket)
        return output.delay;

    ulog(LOG_DEBUG, "Sending a RA on %s\n", iface.ifname.c_str());
    const ip_address destination = to && !to->is_unspecified() ? *to : all_nodes();
    std::optional<ip_address> source;
    if (iface.settings.ndp_from_link_local && local)
        source = local;
    if (dorozo_send(iface.ra_socket.get(), socket_address(destination, 0), output.message, iface.ifindex, iface.ifname,
                    source)) {
        ++iface.ra_sent;
        files_.pio_save(iface);
    } else {
        // The link-local address may have gone with a restart of the device: look for it again next time.
        iface.link_local.reset();
    }
    return output.delay;
}

void dorozo_daemon::router_timer(dorozo_interface& iface) {
    const milliseconds delay = ra_send_advertisement(iface, std::nullopt);
    if (iface.ra_rearm)
        uloop_timeout_set(iface.ra_timer, delay);
}

void dorozo_daemon::router_receive(dorozo_interface& iface) {
    if (!iface.ra_socket)
        return;
    dorozo_receive_packets(iface.ra_socket.get(), true, [&](const received_packet& packet) {
        if (packet.ifindex != iface.ifindex)
            return;
        const byte_view data = packet.data;
        if (data.size() < router_solicitation_size || data[1] != 0)
            return;
        const auto type = static_cast<icmpv6_type>(data[0]);
        const ip_address source{packet.from.sin6_addr};
        if (type == icmpv6_type::router_advertisement && !source.is_link_local())
            return;
        const size_t header =
            type == icmpv6_type::router_advertisement ? router_advertisement_size : router_solicitation_size;
        if (data.size() < header)
            return;
        const nd_options options{data.subspan(header)};
        if (!options.well_formed())
            return;
        if (type == icmpv6_type::router_solicitation && source.is_unspecified() &&
            options.find(nd_code::source_link_address))
            return;

        if (iface.settings.ra == dorozo_mode::server && !iface.master()) {
            if (type == icmpv6_type::router_solicitation)
                ra_send_advertisement(iface, source);
        } else if (iface.settings.ra == dorozo_mode::relay) {
            if (type == icmpv6_type::router_solicitation && !iface.master()) {
                for (dorozo_interface* other : interfaces())
                    if (other->master() && other->settings.ra == dorozo_mode::relay && other->ra_socket)
                        send_router_solicitation(*other);
            } else if (type == icmpv6_type::router_advertisement && iface.master()) {
                router_forward(iface, data);
            }
        }
    });
}

void dorozo_daemon::router_forward(dorozo_interface& master, byte_view advertisement) {
    ulog(LOG_INFO, "Got a RA on %s\n", master.ifname.c_str());
    const int64_t now = monotonic_seconds();
    for (dorozo_interface* iface : interfaces()) {
        if (iface->master() || iface->settings.ra != dorozo_mode::relay || !iface->ra_socket)
            continue;
        const ra_forward_settings target{
            .ifname = iface->ifname,
            .hardware_address = iface->hardware_address,
            .ra_flags = iface->settings.ra_flags,
            .dhcpv6_relay = iface->settings.dhcpv6 == dorozo_mode::relay,
            .dns_configured = iface->settings.dns_configured,
            .dns = iface->settings.dns,
            .dns_address = dorozo_get_dns_address(*iface, now, [&] { return link_local_of(*iface); }),
            .ra_mtu = iface->settings.ra_mtu,
        };
        const auto forwarded = ra_rewrite_forwarded(advertisement, target);
        if (!forwarded)
            continue;
        ulog(LOG_INFO, "Forward a RA on %s\n", iface->ifname.c_str());
        dorozo_send(iface->ra_socket.get(), socket_address(all_nodes(), 0), *forwarded, iface->ifindex, iface->ifname);
    }
}

void dorozo_daemon::router_netevent(netevent event, const netevent_info& info) {
    const auto soon = [](dorozo_interface& iface) {
        if (iface.settings.ra == dorozo_mode::server && !iface.master() && iface.ra_rearm)
            uloop_timeout_set(iface.ra_timer, reaction_delay);
    };
    switch (event) {
    case netevent::addrlist_change:
        if (info.iface)
            soon(*info.iface);
        break;
    case netevent::route_add:
    case netevent::route_del:
        if (info.length == 0)
            for (dorozo_interface* iface : interfaces())
                soon(*iface);
        break;
    case netevent::ifindex_change:
        if (info.iface)
            router_close(*info.iface);
        break;
    default:
        break;
    }
}

} // namespace vx::dorozo
