#include "dhcpv6client/daemon.h"

#include "core/files.h"
#include "core/ipv6/neighbour_discovery.h"
#include "core/spawn.h"
#include "core/text.h"
#include "core/ulog.h"
#include "dhcpv6client/reconfigure.h"
#include "dhcpv6client/report.h"

#include <csignal>
#include <cstring>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/icmp6.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vx::dhcpv6c {
namespace {

constexpr size_t max_dhcpv6_message = 1536;
constexpr size_t max_advertisement = 1500;
constexpr int link_buffer_size = 64 * 1024;
constexpr unsigned lower_up = 0x10000; // IFF_LOWER_UP, which <net/if.h> does not name

int64_t now_ms() {
    return std::chrono::duration_cast<milliseconds>(uloop_clock::now().time_since_epoch()).count();
}

sockaddr_in6 socket_address(const ip_address& address, uint16_t port, uint32_t scope) {
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(port);
    to.sin6_addr = address.v6();
    if (address.is_link_local() || (address.is_multicast() && (address.bytes()[1] & 0x0f) == 2))
        to.sin6_scope_id = scope;
    return to;
}

bool set_option(int fd, int level, int name, int value) {
    return setsockopt(fd, level, name, &value, sizeof(value)) == 0;
}

std::optional<mac_address> device_address(int fd, const char* name) {
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFHWADDR, &request) != 0)
        return std::nullopt;
    mac_address mac;
    std::memcpy(mac.bytes.data(), request.ifr_hwaddr.sa_data, mac.bytes.size());
    return mac;
}

std::string errno_text() {
    return std::strerror(errno);
}

} // namespace

client_daemon::client_daemon(program_settings settings)
    : settings_{std::move(settings)}, client_{settings_.interface, settings_.config, state_, *this, clock_},
      object_{"rudir6u." + settings_.interface.substr(0, 15),
              {{"get_state", bind<&client_daemon::get_state>(this)},
               {"get_statistics", bind<&client_daemon::get_statistics>(this)},
               {"reset_statistics", bind<&client_daemon::reset_statistics>(this)},
               {"reconfigure_dhcp", bind<&client_daemon::reconfigure>(this), reconfigure_policy},
               {"renew", bind<&client_daemon::renew>(this)},
               {"release", bind<&client_daemon::release>(this)}}} {
    if (!settings_.client_id.empty()) {
        state_.client_id = settings_.client_id;
        state_.client_id_configured = true;
    }
    clock_.reset(now_ms());
}

std::expected<void, std::string> client_daemon::start() {
    const auto failure = [](std::string_view what) { return std::unexpected{concat(what, ": ", errno_text())}; };
    auto source = open_file("/dev/urandom", O_RDONLY);
    if (!source)
        return std::unexpected{std::string{std::strerror(source.error())}};
    random_ = std::move(*source);

    const char* name = settings_.interface.c_str();
    routers_.reset(socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMPV6));
    if (!routers_)
        return failure("socket");
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (ioctl(routers_.get(), SIOCGIFFLAGS, &request) != 0)
        return failure(name);
    settings_.routers.point_to_point = (request.ifr_flags & IFF_POINTOPOINT) != 0;
    interface_index_ = if_nametoindex(name);
    if (interface_index_ == 0)
        return failure(name);
    link_address_ = device_address(routers_.get(), name);

    if (auto opened = links_.open(NETLINK_ROUTE, {RTNLGRP_LINK}, link_buffer_size); !opened)
        return std::unexpected{concat("netlink: ", std::strerror(opened.error()))};
    links_.on_message = bind<&client_daemon::on_link>(this);
    ifinfomsg link{};
    link.ifi_family = AF_UNSPEC;
    link.ifi_index = static_cast<int>(interface_index_);
    if (auto sent = links_.socket().send(netlink_message{RTM_GETLINK, 0, link}); !sent)
        return std::unexpected{concat("netlink: ", std::strerror(sent.error()))};

    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    ICMP6_FILTER_SETPASS(ND_ROUTER_ADVERT, &filter);
    ipv6_mreq group{};
    group.ipv6mr_multiaddr = all_nodes().v6();
    group.ipv6mr_interface = interface_index_;
    const int fd = routers_.get();
    if (setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof(filter)) != 0 ||
        setsockopt(fd, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &group, sizeof(group)) != 0 ||
        !set_option(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, nd_hop_limit) ||
        !set_option(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, 1) ||
        setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, static_cast<socklen_t>(std::strlen(name))) != 0)
        return failure("router socket");
    std::array<uint8_t, max_advertisement> discard{};
    while (recv(fd, discard.data(), discard.size(), MSG_DONTWAIT) >= 0) {
    }
    routers_watch_.fd = fd;
    if (uloop_fd_add(routers_watch_, ULOOP_READ) != 0)
        return failure("router socket");
    solicit_routers();

    bus_ = ubus_connect();
    if (!bus_)
        return std::unexpected{std::string{"ubus error: "} + ubus_strerror(UBUS_STATUS_CONNECTION_FAILED)};
    bus_->on_lost = bind<&client_daemon::on_bus_lost>(this);
    if (const auto status = ubus_add_object(*bus_, object_))
        return std::unexpected{std::string{"ubus error: "} + ubus_strerror(status)};
    ubus_add_uloop(*bus_);

    uloop_signal_add(renew_signal_, SIGUSR1);
    uloop_signal_add(release_signal_, SIGUSR2);
    uloop_signal_add(terminate_signals_[0], SIGTERM);
    uloop_signal_add(terminate_signals_[1], SIGINT);
    uloop_signal_add(terminate_signals_[2], SIGHUP);
    return {};
}

int client_daemon::run() {
    notify("started", 0, false);
    step();
    uloop_run();
    notify("stopped", 0, true);
    if (bus_ && bus_->connected())
        ulog(LOG_NOTICE, "Disconnecting from ubus\n");
    bus_.reset();
    return client_.exit_status();
}

void client_daemon::step() {
    const int64_t now = now_ms();
    const auto next = client_.run(now);
    if (client_.finished()) {
        uloop_end();
        return;
    }
    if (next)
        uloop_timeout_set(step_timer_, milliseconds{std::max<int64_t>(0, *next - now)});
    else
        uloop_timeout_cancel(step_timer_);
}

// --- DHCPv6 ---

bool client_daemon::start_socket() {
    unique_fd fd{socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)};
    if (!fd)
        return false;
    interface_index_ = if_nametoindex(settings_.interface.c_str());
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0) {
        ulog(LOG_ERR, "Failed to get the dhcpv6 socket flags: fcntl F_GETFL failed (%s)\n", std::strerror(errno));
        return false;
    }
    if (fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
        ulog(LOG_ERR, "Failed to set the dhcpv6 socket to non-blocking: fcntl F_SETFL failed (%s)\n",
             std::strerror(errno));
        return false;
    }
    const char* name = settings_.interface.c_str();
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(dhcpv6_client_port);
    if (interface_index_ == 0 || !set_option(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, 1) ||
        !set_option(fd.get(), SOL_SOCKET, SO_REUSEADDR, 1) ||
        !set_option(fd.get(), IPPROTO_IPV6, IPV6_RECVPKTINFO, 1) ||
        setsockopt(fd.get(), SOL_SOCKET, SO_BINDTODEVICE, name, static_cast<socklen_t>(std::strlen(name))) != 0 ||
        !set_option(fd.get(), SOL_SOCKET, SO_PRIORITY, settings_.config.sk_prio) ||
        !set_option(fd.get(), IPPROTO_IPV6, IPV6_TCLASS, settings_.config.dscp * 4) ||
        bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0)
        return false;
    dhcpv6_ = std::move(fd);
    dhcpv6_watch_.fd = dhcpv6_.get();
    return uloop_fd_add(dhcpv6_watch_, ULOOP_READ) == 0;
}

void client_daemon::stop_socket() {
    uloop_fd_delete(dhcpv6_watch_);
    dhcpv6_.reset();
}

void client_daemon::on_dhcpv6(unsigned /*events*/) {
    for (;;) {
        std::array<uint8_t, max_dhcpv6_message> buffer{};
        sockaddr_in6 from{};
        alignas(cmsghdr) std::array<uint8_t, CMSG_SPACE(sizeof(in6_pktinfo))> control{};
        iovec io{buffer.data(), buffer.size()};
        msghdr header = datagram_header(from, io, control);
        const ssize_t size = recvmsg(dhcpv6_.get(), &header, MSG_DONTWAIT);
        if (size < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                ulog(LOG_ERR, "Error occurred when reading the response of (%s) error(%s)\n",
                     phase_name(client_.phase()).data(), std::strerror(errno));
            break;
        }
        received_message message{.data = byte_view{buffer}.first(static_cast<size_t>(size)),
                                 .source = ip_address{from.sin6_addr},
                                 .destination = ip_address::any(AF_INET6),
                                 .has_packet_info = false};
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO &&
                c->cmsg_len >= CMSG_LEN(sizeof(in6_pktinfo))) {
                in6_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof(info));
                message.destination = ip_address{info.ipi6_addr};
                message.has_packet_info = true;
            }
        }
        client_.receive(message, now_ms());
        if (!dhcpv6_)
            break;
    }
    step();
}

bool client_daemon::send(byte_view message, const ip_address& destination) {
    const sockaddr_in6 to = socket_address(destination, dhcpv6_server_port, interface_index_);
    return sendto(dhcpv6_.get(), message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                  sizeof(to)) == static_cast<ssize_t>(message.size());
}

mac_address client_daemon::hardware_address() {
    unique_fd fd{socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (fd) {
        if (auto mac = device_address(fd.get(), settings_.interface.c_str()); mac && !mac->is_zero())
            return *mac;
        if (struct if_nameindex* names = if_nameindex()) {
            std::optional<mac_address> found;
            for (struct if_nameindex* i = names; i->if_index != 0 && !found; ++i)
                if (auto mac = device_address(fd.get(), i->if_name); mac && !mac->is_zero())
                    found = mac;
            if_freenameindex(names);
            if (found)
                return *found;
        }
    }
    return {};
}

std::string client_daemon::host_name() {
    std::array<char, 256> name{};
    if (gethostname(name.data(), name.size() - 1) != 0)
        return {};
    return name.data();
}

bool client_daemon::can_unicast_to(const ip_address& server) {
    netlink_socket socket;
    if (!socket.open(NETLINK_ROUTE))
        return false;
    ifaddrmsg request{};
    request.ifa_family = AF_INET6;
    bool usable = false;
    const auto matches = [&](const ip_address& local) {
        return local.is_link_local() == server.is_link_local() && local.is_unique_local() == server.is_unique_local();
    };
    (void)socket.request(netlink_message{RTM_GETADDR, NLM_F_DUMP, request}, [&](netlink_view reply) {
        const auto header = reply.header<ifaddrmsg>();
        if (reply.type() != RTM_NEWADDR || !header || header->ifa_index != interface_index_)
            return;
        const auto attributes = reply.attributes<ifaddrmsg>();
        const uint32_t flags = attributes.get<uint32_t>(IFA_FLAGS).value_or(header->ifa_flags);
        const auto local = attributes.address(IFA_ADDRESS);
        if (local && (flags & (IFA_F_TENTATIVE | IFA_F_DEPRECATED | IFA_F_DADFAILED)) == 0 && matches(*local))
            usable = true;
    });
    return usable;
}

int32_t client_daemon::random() {
    int32_t value = 0;
    (void)read_full(random_.get(), byte_span{reinterpret_cast<uint8_t*>(&value), sizeof(value)});
    return value;
}

// --- Routers and the link ---

void client_daemon::solicit_routers() {
    byte_writer out;
    put_icmpv6_header(out, icmpv6_type::router_solicitation).u32(0);
    if (solicitations_.with_link_address(link_address_ && !link_address_->is_zero())) {
        const nd_option_scope option{out, nd_code::source_link_address};
        out.bytes(link_address_->bytes);
    }
    const sockaddr_in6 to = socket_address(all_routers(), 0, interface_index_);
    if (sendto(routers_.get(), out.view().data(), out.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
               sizeof(to)) < 0)
        ulog(send_failure_priority(errno), "Failed to send RS (%s)\n", std::strerror(errno));
    if (solicitations_.sent())
        uloop_timeout_set(solicit_timer_, milliseconds{solicitation_series::interval_ms});
}

bool client_daemon::fix_identifier() {
    ip_address& identifier = settings_.identifier;
    if (!identifier.is_unspecified())
        return true;
    const char* name = settings_.interface.c_str();
    identifier_mode mode = settings_.id_mode;
    if (mode == identifier_mode::random) {
        std::array<uint8_t, 8> bytes{};
        if (read_full(random_.get(), bytes) && bytes != decltype(bytes){}) {
            std::ranges::copy(bytes, identifier.bytes().begin() + 8);
            identifier.bytes()[0] = 0xfe;
            identifier.bytes()[1] = 0x80;
            return true;
        }
        ulog(LOG_ERR, "%s: error generating random interface address\n", name);
        mode = identifier_mode::kernel;
    }
    if (mode == identifier_mode::eui64) {
        unique_fd fd{socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
        const auto mac = fd ? device_address(fd.get(), name) : std::nullopt;
        if (!fd)
            ulog(LOG_ERR, "%s: error creating EUI64 socket\n", name);
        else if (!mac)
            ulog(LOG_ERR, "%s: error getting EUI64 HW address\n", name);
        else if (const auto eui64 = eui64_identifier(*mac)) {
            identifier = *eui64;
            return true;
        } else
            ulog(LOG_ERR, "%s: invalid EUI64 HW address\n", name);
        mode = identifier_mode::kernel;
    }
    if (mode == identifier_mode::kernel) {
        unique_fd fd{socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6)};
        if (!fd) {
            ulog(LOG_ERR, "%s: error creating LLA socket\n", name);
            return false;
        }
        const sockaddr_in6 to = socket_address(all_routers(), 0, interface_index_);
        if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) {
            ulog(LOG_ERR, "%s: error connecting LLA socket\n", name);
            return false;
        }
        sockaddr_in6 local{};
        socklen_t size = sizeof(local);
        if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &size) != 0) {
            ulog(LOG_ERR, "%s: error getting address from LLA socket\n", name);
            return false;
        }
        identifier = ip_address{local.sin6_addr};
    }
    return !identifier.is_unspecified();
}

void client_daemon::on_router_socket(unsigned /*events*/) {
    std::vector<byte_vector> buffers;
    std::vector<advertisement> messages;
    for (;;) {
        byte_vector buffer(max_advertisement);
        sockaddr_in6 from{};
        alignas(cmsghdr) std::array<uint8_t, CMSG_SPACE(sizeof(int))> control{};
        iovec io{buffer.data(), buffer.size()};
        msghdr header = datagram_header(from, io, control);
        const ssize_t size = recvmsg(routers_.get(), &header, MSG_DONTWAIT);
        if (size < 0)
            break;
        int hop_limit = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c))
            if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT && c->cmsg_len >= CMSG_LEN(sizeof(int)))
                std::memcpy(&hop_limit, CMSG_DATA(c), sizeof(hop_limit));
        buffer.resize(static_cast<size_t>(size));
        buffers.push_back(std::move(buffer));
        messages.push_back({buffers.back(), ip_address{from.sin6_addr}, hop_limit});
        if (buffers.size() >= 64)
            break;
    }
    for (size_t i = 0; i < messages.size(); ++i)
        messages[i].data = buffers[i];
    if (messages.empty() || !fix_identifier())
        return;
    const size_t prefixes_before = state_.ra_prefixes.size();
    const advertisement_outcome outcome =
        process_advertisements(state_, clock_, settings_.routers, settings_.identifier, messages, now_ms());
    if (outcome.router_found) {
        uloop_timeout_cancel(solicit_timer_);
        solicitations_.restart();
    }
    client_.link_and_routers_changed(false, outcome.changed, state_.ra_prefixes.size() != prefixes_before);
    step();
}

void client_daemon::on_link(netlink_view message) {
    const auto link = message.header<ifinfomsg>();
    if (message.type() != RTM_NEWLINK || !link || static_cast<uint32_t>(link->ifi_index) != interface_index_)
        return;
    const auto attributes = message.attributes<ifinfomsg>();
    if (const auto address = attributes.find(IFLA_ADDRESS); address && address->size() > 5) {
        mac_address mac;
        std::ranges::copy(address->first(6), mac.bytes.begin());
        link_address_ = mac;
    }
    if (!carrier_.report((link->ifi_flags & lower_up) != 0))
        return;
    ulog(LOG_NOTICE, "carrier => %i event on %s\n", carrier_.no_carrier() ? 0 : 1, settings_.interface.c_str());
    solicitations_.restart();
    solicit_routers();
    client_.link_and_routers_changed(true, false, false);
    step();
}

// --- Reporting ---

void client_daemon::fill_state(blob_buf& out) const {
    add_state_blob(out, {state_, phase_name(client_.phase()), client_.bound()});
}

void client_daemon::notify(std::string_view action, int delay, bool keep) {
    run_script(action, delay, keep);
    if (!bus_ || !bus_->connected() || !object_.has_subscribers())
        return;
    blob_buf body;
    fill_state(body);
    if (const auto status = ubus_notify(object_, action, body.head()))
        ulog(LOG_ERR, "%s failed: %s (%d)\n", "ubus_notify(ubus, &rudir6u_object, status, b.head, -1)",
             ubus_strerror(status), status);
}

void client_daemon::run_script(std::string_view action, int delay, bool keep) {
    if (settings_.script.empty())
        return;
    const int64_t now_s = now_ms() / 1000;
    const script_schedule::decision decision = script_.next(action, delay, keep, now_s);
    if (decision.terminate != 0)
        kill(decision.terminate, SIGTERM);
    const auto child = fork_child([&] {
        std::signal(SIGTERM, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (decision.delay > 0) {
            sleep(static_cast<unsigned>(decision.delay));
            clock_.age(state_, now_ms(), false);
        }
        for (const std::string& variable : script_environment({state_, phase_name(client_.phase()), client_.bound()})) {
            const auto [name, value] = split_once(variable, '=');
            setenv(std::string{name}.c_str(), std::string{value.value_or("")}.c_str(), 1);
        }
        execl(settings_.script.c_str(), settings_.script.c_str(), settings_.interface.c_str(), decision.action.c_str(),
              static_cast<char*>(nullptr));
        _exit(128);
        return 128;
    });
    if (!child)
        return;
    if (script_watch_.pending())
        uloop_process_delete(script_watch_);
    uloop_process_add(script_watch_, *child);
    script_.started(decision, *child, keep, now_s);
}

void client_daemon::on_script_exit(int /*wait_status*/) {
    script_.ended(script_watch_.pid);
}

// A bus daemon that was killed is usually not back yet when its end is seen: the client goes on without the bus, and
// keeps trying to get back to it, with its object, so that it is not left off for good.
void client_daemon::on_bus_lost() {
    const int status = ubus_reconnect(*bus_);
    if (status == 0) {
        ubus_add_uloop(*bus_);
        return;
    }
    ulog(LOG_NOTICE, "Cannot reconnect to ubus: %s\n", ubus_strerror(status));
    ulog(LOG_NOTICE, "Disconnecting from ubus\n");
    uloop_timeout_set(bus_retry_, bus_retry_interval);
}

void client_daemon::retry_bus() {
    if (ubus_reconnect(*bus_) == 0)
        ubus_add_uloop(*bus_);
    else
        uloop_timeout_set(bus_retry_, bus_retry_interval);
}

ubus_status_code client_daemon::get_state(ubus_incoming_request& request, blob_attr /*message*/) {
    blob_buf reply;
    fill_state(reply);
    if (const auto status = ubus_send_reply(request, reply.head())) {
        ulog(LOG_ERR, "%s failed: %s (%d)\n", "ubus_send_reply(ctx, req, b.head)", ubus_strerror(status), status);
        return status;
    }
    return UBUS_STATUS_OK;
}

ubus_status_code client_daemon::get_statistics(ubus_incoming_request& request, blob_attr /*message*/) {
    blob_buf reply;
    for (size_t i = 0; i < statistic_count; ++i)
        blobmsg_add_u64(reply, statistic_name(static_cast<statistic>(i)), client_.counters()[i]);
    return ubus_send_reply(request, reply.head());
}

ubus_status_code client_daemon::reset_statistics(ubus_incoming_request& /*request*/, blob_attr /*message*/) {
    client_.reset_counters();
    return UBUS_STATUS_OK;
}

ubus_status_code client_daemon::reconfigure(ubus_incoming_request& /*request*/, blob_attr message) {
    const auto outcome = reconfigure_settings(settings_.config, message);
    if (!outcome) {
        ulog(LOG_ERR, "%s\n", outcome.error().c_str());
        return UBUS_STATUS_INVALID_ARGUMENT;
    }
    if (outcome->restart) {
        client_.request_restart();
        uloop_timeout_set(step_timer_, 0ms);
    }
    return UBUS_STATUS_OK;
}

ubus_status_code client_daemon::renew(ubus_incoming_request& /*request*/, blob_attr /*message*/) {
    client_.request_renew();
    uloop_timeout_set(step_timer_, 0ms);
    return UBUS_STATUS_OK;
}

ubus_status_code client_daemon::release(ubus_incoming_request& /*request*/, blob_attr /*message*/) {
    client_.request_restart();
    uloop_timeout_set(step_timer_, 0ms);
    return UBUS_STATUS_OK;
}

} // namespace vx::dhcpv6c
