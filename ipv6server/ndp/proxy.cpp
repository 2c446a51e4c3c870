// The NDP proxy: hosts on links that share one prefix reach each other through this router. The kernel answers
// solicitations from its proxy entries; this side keeps those entries and host routes in step with the neighbours
// that it learns, and makes the kernel look for a target on the other links.
#include "core/files.h"
#include "core/ipv6/neighbour_discovery.h"
#include "core/ulog.h"
#include "ipv6server/daemon.h"
#include "ipv6server/kernel/packets.h"

#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/neighbour.h>
#include <net/if.h>
#include <netinet/icmp6.h>

namespace vx::dorozo {
namespace {

constexpr uint32_t probe_metric = 128;
constexpr uint32_t route_metric = 1024;
constexpr uint16_t present_states = 0xde; // reachable, stale, delay, probe, no-ARP, permanent
constexpr size_t min_solicitation = 64;   // IPv6 header, solicitation, and no options

bool attach(int fd, std::span<sock_filter> program) {
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof(filter)) == 0)
        return true;
    ulog(LOG_ERR, "setsockopt(SO_ATTACH_FILTER): %m\n");
    return false;
}

std::string proxy_ndp_path(const dorozo_interface& iface) {
    return "/proc/sys/net/ipv6/conf/" + iface.ifname + "/proxy_ndp";
}

} // namespace

void dorozo_daemon::ndp_close(dorozo_interface& iface) {
    uloop_fd_delete(iface.ndp_watcher);
    iface.ndp_packet_socket.reset();
    iface.ndp_icmp_socket.reset();
}

bool dorozo_daemon::ndp_setup_interface(dorozo_interface& iface, bool enable) {
    const bool relay = enable && iface.settings.ndp == dorozo_mode::relay;
    const std::string sysctl = proxy_ndp_path(iface);
    if (!path_exists(sysctl)) {
        ndp_close(iface);
        return false;
    }
    iface.ndp_icmp_socket.reset();
    const bool was_open = static_cast<bool>(iface.ndp_packet_socket);
    uloop_fd_delete(iface.ndp_watcher);
    iface.ndp_packet_socket.reset();

    if (!relay) {
        if (was_open) {
            std::ignore = write_setting(sysctl, "0\n");
            netlink_.dump_neighbours(true);
        }
        return true;
    }

    std::ignore = write_setting(sysctl, "1\n");
    const auto fail = [&] {
        ndp_close(iface);
        return false;
    };
    unique_fd icmp = open_interface_socket(SOCK_RAW, IPPROTO_ICMPV6, iface.ifname);
    if (!icmp || !set_socket_option(icmp.get(), IPPROTO_RAW, IPV6_CHECKSUM, 2, "setsockopt(IPV6_CHECKSUM)") ||
        !set_socket_option(icmp.get(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 255, "setsockopt(IPV6_MULTICAST_HOPS)") ||
        !set_socket_option(icmp.get(), IPPROTO_IPV6, IPV6_UNICAST_HOPS, 255, "setsockopt(IPV6_UNICAST_HOPS)"))
        return fail();
    icmp6_filter block;
    ICMP6_FILTER_SETBLOCKALL(&block);
    if (setsockopt(icmp.get(), IPPROTO_ICMPV6, ICMP6_FILTER, &block, sizeof(block)) < 0) {
        ulog(LOG_ERR, "setsockopt(ICMP6_FILTER): %m\n");
        return fail();
    }
    iface.ndp_icmp_socket = std::move(icmp);

    unique_fd packet{socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IPV6))};
    if (!packet) {
        ulog(LOG_ERR, "socket(AF_PACKET): %m\n");
        return fail();
    }
    sock_filter drop_all[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
    if (!attach(packet.get(), drop_all))
        return fail();
    std::array<uint8_t, 256> discard;
    while (recv(packet.get(), discard.data(), discard.size(), MSG_DONTWAIT) >= 0) {
    }
    sock_filter solicitations[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 6),  BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_ICMPV6, 0, 3),
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 40), BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ND_NEIGHBOR_SOLICIT, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffff),  BPF_STMT(BPF_RET | BPF_K, 0),
    };
    if (!attach(packet.get(), solicitations))
        return fail();
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_protocol = htons(ETH_P_IPV6);
    link.sll_ifindex = iface.ifindex;
    if (bind(packet.get(), reinterpret_cast<sockaddr*>(&link), sizeof(link)) < 0) {
        ulog(LOG_ERR, "bind(): %m\n");
        return fail();
    }
    packet_mreq membership{};
    membership.mr_ifindex = iface.ifindex;
    membership.mr_type = PACKET_MR_ALLMULTI;
    if (setsockopt(packet.get(), SOL_PACKET, PACKET_ADD_MEMBERSHIP, &membership, sizeof(membership)) < 0) {
        ulog(LOG_ERR, "setsockopt(PACKET_ADD_MEMBERSHIP): %m\n");
        return fail();
    }
    iface.ndp_packet_socket = std::move(packet);
    iface.ndp_watcher.fd = iface.ndp_packet_socket.get();
    uloop_fd_add(iface.ndp_watcher, ULOOP_READ | ULOOP_ERROR_CALLBACK);
    if (!was_open)
        netlink_.dump_neighbours(false);
    return true;
}

void dorozo_daemon::ndp_receive(dorozo_interface& iface) {
    if (!iface.ndp_packet_socket)
        return;
    int error = 0;
    socklen_t error_size = sizeof(error);
    getsockopt(iface.ndp_packet_socket.get(), SOL_SOCKET, SO_ERROR, &error, &error_size);
    std::array<uint8_t, 8192> buffer;
    for (;;) {
        sockaddr_ll from{};
        socklen_t size = sizeof(from);
        const ssize_t length = recvfrom(iface.ndp_packet_socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&from), &size);
        if (length < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        const byte_view packet{buffer.data(), static_cast<size_t>(length)};
        if (iface.settings.ndp != dorozo_mode::relay || packet.size() < min_solicitation)
            continue;
        byte_reader in{packet};
        in.skip(8);
        const ip_address source = read_ipv6_address(in);
        const ip_address destination = read_ipv6_address(in);
        in.skip(8); // type, code, checksum, reserved
        const ip_address target = read_ipv6_address(in);
        const bool dad = source.is_unspecified();
        if ((iface.settings.ndproxy_slave && !dad) || target.is_link_local() || target.is_multicast() ||
            target.is_loopback())
            continue;
        ulog(LOG_DEBUG, "Got a NS for %s on %s\n", target.to_string().c_str(), iface.ifname.c_str());
        std::optional<mac_address> sender;
        for (const nd_option& option : nd_options{packet.subspan(64)})
            if (option.code == nd_code::source_link_address && option.data.size() >= 6)
                sender = byte_reader{option.data}.object<mac_address>();
        if (!sender && from.sll_halen == 6)
            sender = byte_reader{byte_view{from.sll_addr, 6}}.object<mac_address>();
        if (sender == iface.hardware_address && !iface.master())
            continue;

        for (dorozo_interface* other : interfaces()) {
            if (other == &iface || other->settings.ndp != dorozo_mode::relay || !other->ndp_icmp_socket)
                continue;
            if (!dad && other->settings.ndproxy_slave)
                continue;
            ulog(LOG_DEBUG, "Pinging for %s on %s\n", target.to_string().c_str(), other->ifname.c_str());
            netlink_.setup_route(target, 128, other->ifindex, nullptr, probe_metric, true);
            byte_writer echo;
            put_icmpv6_header(echo, icmpv6_type::echo_request).u32(0);
            dorozo_send(other->ndp_icmp_socket.get(), socket_address(target, 0), echo.view(), other->ifindex,
                        other->ifname);
            netlink_.setup_route(target, 128, other->ifindex, nullptr, probe_metric, false);
        }

        if (!destination.is_multicast() && source.is_link_local() && sender != iface.hardware_address &&
            netlink_.get_proxy_neighbour(iface.ifindex, target)) {
            ulog(LOG_DEBUG, "Answering NS to %s on %s\n", source.to_string().c_str(), iface.ifname.c_str());
            byte_writer advert;
            put_icmpv6_header(advert, icmpv6_type::neighbour_advertisement).u8(0x40).zeros(3).bytes(target.bytes());
            put_option(advert, nd_code::target_link_address, iface.hardware_address.bytes);
            dorozo_send(iface.ndp_icmp_socket.get(), socket_address(source, 0), advert.view(), iface.ifindex,
                        iface.ifname);
        }
    }
}

void dorozo_daemon::ndp_proxy_entries(dorozo_interface& from, const ip_address& address, bool add) {
    for (dorozo_interface* other : interfaces()) {
        if (other == &from || other->settings.ndp != dorozo_mode::relay)
            continue;
        if (netlink_.setup_proxy_neighbour(address, other->ifindex, add) < 0) {
            if (add)
                ulog(LOG_ERR, "Failed to add proxy neighbour entry %s on %s\n", address.to_string().c_str(),
                     other->ifname.c_str());
        } else {
            ulog(LOG_DEBUG, "%s proxy neighbour entry %s on %s\n", add ? "Added" : "Deleted",
                 address.to_string().c_str(), other->ifname.c_str());
        }
    }
}

void dorozo_daemon::ndp_netevent(netevent event, const netevent_info& info) {
    dorozo_interface* iface = info.iface;
    // After relaying ends the clean-up of the proxy entries must still come through.
    if (!iface || (iface->settings.ndp == dorozo_mode::disabled &&
                   !(event == netevent::neigh_add && (info.flags & NTF_PROXY) != 0)))
        return;
    switch (event) {
    case netevent::addr_add:
        ndp_proxy_entries(*iface, info.address, true);
        break;
    case netevent::addr_del:
        netlink_.dump_neighbours(false);
        ndp_proxy_entries(*iface, info.address, false);
        break;
    case netevent::neigh_add:
    case netevent::neigh_del: {
        const bool add = event == netevent::neigh_add;
        if ((info.flags & NTF_PROXY) != 0) {
            if (add && (iface->settings.ndp != dorozo_mode::relay || !iface->ndp_packet_socket)) {
                netlink_.setup_proxy_neighbour(info.address, iface->ifindex, false);
                netlink_.setup_route(info.address, 128, iface->ifindex, nullptr, route_metric, false);
                netlink_.dump_neighbours(false);
            }
            break;
        }
        if (add && (info.state & present_states) == 0)
            break;
        ndp_proxy_entries(*iface, info.address, add);
        ulog(LOG_DEBUG, "%s about %s%s on %s\n", add ? "Learning" : "Forgetting",
             iface->settings.ndproxy_routing ? "proxy routing for " : "", info.address.to_string().c_str(),
             iface->ifname.c_str());
        if (iface->settings.ndproxy_routing)
            netlink_.setup_route(info.address, 128, iface->ifindex, nullptr, route_metric, add);
        if (!add)
            netlink_.dump_neighbours(false);
        break;
    }
    default:
        break;
    }
}

} // namespace vx::dorozo
