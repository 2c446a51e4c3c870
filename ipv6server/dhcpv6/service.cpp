// DHCPv6 on the wire: the UDP socket of each interface, the server's answers, relaying, and the expiry sweep.
#include "core/ulog.h"
#include "ipv6server/daemon.h"
#include "ipv6server/dhcpv6/relay.h"
#include "ipv6server/kernel/packets.h"

#include <arpa/inet.h>

namespace vx::dorozo {
namespace {

constexpr milliseconds sweep_period{1000};
constexpr int multicast_hops = 32;

bool join(int fd, int ifindex, const ip_address& group) {
    ipv6_mreq request{};
    request.ipv6mr_multiaddr = group.v6();
    request.ipv6mr_interface = static_cast<unsigned>(ifindex);
    // Membership is tied to one interface index, so a device that comes back under another index
    // has to join again.
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &request, sizeof(request)) == 0)
        return true;
    ulog(LOG_ERR, "setsockopt(IPV6_ADD_MEMBERSHIP): %m\n");
    return false;
}

// The link address of a relayed message: the first preferred global address, else the valid one that lasts longest.
std::optional<ip_address> relay_link_address(const dorozo_interface& iface, int64_t now) {
    const dorozo_address* best = nullptr;
    for (const dorozo_address& address : iface.addresses) {
        // The list is refreshed only when the kernel reports a change, so an address may have run
        // out while still in it.
        if (remaining(address.valid_end, now) == 0)
            continue;
        if (remaining(address.preferred_end, now) != 0)
            return address.address;
        // Only deprecated addresses get this far. With valid ends of 500 and 900 at time 100, the
        // second wins; on a tie the earlier one stays.
        if (!best || address.valid_end > best->valid_end)
            best = &address;
    }
    return best ? std::optional{best->address} : std::nullopt;
}

} // namespace

// Brings the socket in line with the wanted state, then tells the server whether it serves here.
// Any early return closes the half-prepared descriptor through unique_fd and leaves dhcpv6_socket
// empty, so the next call tries the whole setup again.
void dorozo_daemon::dhcpv6_setup_interface(dorozo_interface& iface, bool enable) {
    enable = enable && iface.settings.dhcpv6 != dorozo_mode::disabled;
    // A socket that fits stays: what waits in it would be lost with it, and every reload would drop a message.
    const bool fits = iface.dhcpv6_socket && iface.dhcpv6_socket_ifindex == iface.ifindex &&
                      iface.dhcpv6_socket_mode == iface.settings.dhcpv6;
    if (!enable || !fits) {
        // The event loop must let go of the descriptor before it is closed, since the next open
        // may get the same number.
        uloop_fd_delete(iface.dhcpv6_watcher);
        iface.dhcpv6_socket.reset();
    }
    if (enable && !iface.dhcpv6_socket) {
        unique_fd fd = open_interface_socket(SOCK_DGRAM, IPPROTO_UDP, iface.ifname);
        if (!fd)
            return;
        const int raw = fd.get();
        // IPV6_V6ONLY has to be set before bind. IPV6_RECVPKTINFO supplies the arrival interface
        // and the destination address that dhcpv6_receive relies on. With multicast loop off, what
        // is sent to a group here is not delivered back to this host.
        if (!set_socket_option(raw, IPPROTO_IPV6, IPV6_V6ONLY, 1, "setsockopt(IPV6_V6ONLY)") ||
            !set_socket_option(raw, SOL_SOCKET, SO_REUSEADDR, 1, "setsockopt(SO_REUSEADDR)") ||
            !set_socket_option(raw, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1, "setsockopt(IPV6_RECVPKTINFO)") ||
            !set_socket_option(raw, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, multicast_hops,
                               "setsockopt(IPV6_MULTICAST_HOPS)") ||
            !set_socket_option(raw, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, 0, "setsockopt(IPV6_MULTICAST_LOOP)"))
            return;
        // Each interface has its own socket on the same wildcard address and port, which is why
        // SO_REUSEADDR is set first.
        const sockaddr_in6 any = socket_address(ip_address::any(AF_INET6), dhcpv6_server_port);
        if (bind(raw, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) < 0) {
            ulog(LOG_ERR, "bind(): %m\n");
            return;
        }
        if (!join(raw, iface.ifindex, all_dhcp_agents()))
            return;
        if (iface.settings.dhcpv6 == dorozo_mode::server && !join(raw, iface.ifindex, all_dhcp_servers()))
            return;
        // Stored only once everything has succeeded. The index and mode kept beside it are what
        // the fit test compares on the next call: the group memberships depend on both, so a
        // change in either reopens the socket.
        iface.dhcpv6_socket = std::move(fd);
        iface.dhcpv6_socket_ifindex = iface.ifindex;
        iface.dhcpv6_socket_mode = iface.settings.dhcpv6;
        iface.dhcpv6_watcher.fd = iface.dhcpv6_socket.get();
        uloop_fd_add(iface.dhcpv6_watcher, ULOOP_READ | ULOOP_ERROR_CALLBACK);
    }
    // Reached also when the socket was kept, so the server sees each reload. Relay mode counts as
    // not serving.
    server_.setup(iface, enable && iface.settings.dhcpv6 == dorozo_mode::server);
}

void dorozo_daemon::dhcpv6_receive(dorozo_interface& iface) {
    if (!iface.dhcpv6_socket)
        return;
    dorozo_receive_packets(iface.dhcpv6_socket.get(), false, [&](const received_packet& packet) {
        // Replies and bindings belong to this interface, so a packet that arrived through another
        // one is dropped.
        if (packet.ifindex != iface.ifindex)
            return;
        if (iface.settings.dhcpv6 == dorozo_mode::server) {
            const auto reply = server_.handle(iface, packet.data,
                                              {.peer = packet.from, .to_multicast = packet.destination.is_multicast()});
            // The answer goes out before any files are written, so the client does not wait for
            // the disk.
            if (reply)
                dorozo_send(iface.dhcpv6_socket.get(), packet.from, *reply, iface.ifindex, iface.ifname);
            if (state_due_)
                write_state_files();
        } else if (iface.settings.dhcpv6 == dorozo_mode::relay) {
            // The master side faces the upstream server, so what arrives there is a reply on its
            // way down; what arrives elsewhere comes from a client or a further relay and goes up.
            if (iface.master())
                dhcpv6_relay_to_client(iface, packet.data);
            else
                dhcpv6_relay_to_master(iface, packet.data, packet.from);
        }
    });
}

// Wraps the message once for each relaying master that has a socket. The link address tells the
// upstream server which link the client is on, so the client side's own address comes first and
// the master's is only a substitute.
void dorozo_daemon::dhcpv6_relay_to_master(dorozo_interface& iface, byte_view message, const sockaddr_in6& from) {
    const int64_t now = monotonic_seconds();
    const std::optional<ip_address> own = relay_link_address(iface, now);
    for (dorozo_interface* master : interfaces()) {
        if (!master->master() || master->settings.dhcpv6 != dorozo_mode::relay || !master->dhcpv6_socket)
            continue;
        // Copied afresh in each round, so that one master's substitute address is not carried over
        // to the next master.
        std::optional<ip_address> link = own;
        if (!link)
            link = relay_link_address(*master, now);
        if (!link)
            continue;
        // The client interface's index travels with the message and comes back in the reply, where
        // dhcpv6_relay_to_client uses it to find the way back.
        const auto forward =
            relay_forward(message, ip_address{from.sin6_addr}, *link, static_cast<uint32_t>(iface.ifindex));
        // A failure to wrap ends the whole loop, not just this master's turn.
        if (!forward)
            return;
        ulog(LOG_DEBUG, "Sending a DHCPv6-relay-forward on %s\n", master->ifname.c_str());
        dorozo_send(master->dhcpv6_socket.get(), socket_address(all_dhcp_servers(), dhcpv6_server_port), *forward,
                    master->ifindex, master->ifname);
    }
}

void dorozo_daemon::dhcpv6_relay_to_client(dorozo_interface& master, byte_view message) {
    const auto reply = parse_relay_reply(message);
    if (!reply)
        return;
    ulog(LOG_DEBUG, "Got a DHCPv6-relay-reply\n");
    dorozo_interface* target = nullptr;
    // Masters are excluded, so a reply cannot be sent back upstream, whatever index it carries.
    for (dorozo_interface* iface : interfaces())
        if (iface->ifindex == static_cast<int>(reply->ifindex) && !iface->master())
            target = iface;
    if (!target || !target->dhcpv6_socket)
        return;
    byte_vector inner{reply->inner.begin(), reply->inner.end()};
    // With DNS configured on the client side, its servers replace those in the reply. An empty
    // configured list stands for this device's own address; if none is found either, the rewrite
    // gets an empty list.
    if (target->settings.dns_configured) {
        std::vector<ip_address> servers = target->settings.dns;
        if (servers.empty())
            if (const auto own =
                    dorozo_get_dns_address(*target, monotonic_seconds(), [&] { return link_local_of(*target); }))
                servers.push_back(*own);
        auto rewritten = rewrite_relayed_dns(inner, servers);
        if (!rewritten)
            return;
        inner = std::move(*rewritten);
    }
    // The type of the inner message picks the port: another relay listens on the server port, a
    // client on the client port. With two relays in a row, the first unwrapping still yields a
    // relay-reply.
    const bool relayed = static_cast<dhcpv6_type>(inner[0]) == dhcpv6_type::relay_reply;
    ulog(LOG_DEBUG, "Sending a DHCPv6-reply on %s\n", target->ifname.c_str());
    dorozo_send(target->dhcpv6_socket.get(),
                socket_address(reply->peer, relayed ? dhcpv6_server_port : dhcpv6_client_port), inner, target->ifindex,
                target->ifname);
    (void)master;
}

void dorozo_daemon::dhcpv6_sweep() {
    uloop_timeout_set(dhcpv6_timer_, sweep_period);
    bool freed = false;
    for (dorozo_interface* iface : interfaces())
        if (iface->settings.dhcpv6 == dorozo_mode::server)
            freed = server_.sweep(*iface) || freed;
    if (freed)
        write_state_files();
}

void dorozo_daemon::dhcpv6_netevent(netevent event, const netevent_info& info) {
    if (event != netevent::addrlist_change || !info.iface || info.iface->settings.dhcpv6 != dorozo_mode::server ||
        !info.previous)
        return;
    // The refit needs the list from before the change as well, and the event lends it only for the
    // duration of this call.
    server_.refit(*info.iface, *info.previous);
    write_state_files();
}

} // namespace vx::dorozo
