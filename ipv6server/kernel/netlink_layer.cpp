/*
 * Keeps the daemon's picture of links, addresses, routes and neighbours in step with the kernel,
 * and changes routes and proxy neighbours on request. One socket carries requests and their
 * answers, another receives notifications. Notifications and dumped entries both pass through
 * handle_message, which updates the interfaces that match and dispatches events to the registered
 * handlers. Address notifications mostly serve as a trigger: the interface's list is then read
 * again from the kernel. After lost notifications or a failed event socket, a fresh address dump
 * restores the picture.
 */
#include "ipv6server/kernel/netlink_layer.h"

#include "core/ulog.h"

#include <linux/if_addr.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

namespace vx::dorozo {
namespace {

constexpr int event_buffer_size = 133120;
// With both flags, adding an entry that exists updates it instead of failing, so an add can be
// repeated.
constexpr uint16_t add_or_replace = NLM_F_CREATE | NLM_F_REPLACE;

} // namespace

// Turns the kernel's relative lifetimes into end times counted from `now`, so they can be compared
// only with times of the same clock. Callers that ignore the lifetimes pass 0. Nothing comes back
// without a header or a fitting address.
std::optional<parsed_address> parse_address_message(netlink_view message, int64_t now) {
    const auto header = message.header<ifaddrmsg>();
    if (!header)
        return std::nullopt;
    const netlink_attributes attributes = message.attributes<ifaddrmsg>();
    parsed_address parsed;
    parsed.ifindex = static_cast<int>(header->ifa_index);
    parsed.family = header->ifa_family;
    parsed.scope = header->ifa_scope;
    // On an IPv4 point-to-point link IFA_ADDRESS is the peer's address; IFA_LOCAL is the
    // interface's own.
    const auto address = attributes.address(header->ifa_family == AF_INET ? IFA_LOCAL : IFA_ADDRESS);
    if (!address || (header->ifa_family == AF_INET6 && !address->is_v6()))
        return std::nullopt;
    // The header field has only 8 bits. The attribute carries the full 32, so it takes precedence
    // when present.
    const uint32_t flags = attributes.get<uint32_t>(IFA_FLAGS).value_or(header->ifa_flags);
    parsed.entry.address = *address;
    parsed.entry.prefix_length = header->ifa_prefixlen;
    parsed.entry.tentative = (flags & IFA_F_TENTATIVE) != 0;
    // An address without cache information has no time limit.
    parsed.entry.preferred_end = parsed.entry.valid_end = forever;
    if (const auto info = attributes.get<ifa_cacheinfo>(IFA_CACHEINFO)) {
        parsed.entry.preferred_end = lifetime_end(info->ifa_prefered, now);
        parsed.entry.valid_end = lifetime_end(info->ifa_valid, now);
    }
    // The flag outranks the reported lifetime: an end of `now` leaves no preferred time, so the
    // address counts as deprecated at once.
    if ((flags & IFA_F_DEPRECATED) != 0)
        parsed.entry.preferred_end = now;
    return parsed;
}

sys_result<> netlink_layer::open_request_socket() {
    return requests_.open(NETLINK_ROUTE);
}

// The new socket takes the place of the old one only after it has opened; on failure events_ is
// left as it was and the error goes to the caller. The callbacks point to this object, which must
// outlive the socket.
sys_result<> netlink_layer::open_event_socket() {
    auto socket = std::make_unique<netlink_event_socket>();
    socket->on_message = bind<&netlink_layer::handle_message>(this);
    socket->on_overrun = bind<&netlink_layer::on_overrun>(this);
    socket->on_failure = bind<&netlink_layer::on_failure>(this);
    if (const auto opened = socket->open(
            NETLINK_ROUTE, {RTNLGRP_LINK, RTNLGRP_NEIGH, RTNLGRP_IPV4_IFADDR, RTNLGRP_IPV6_IFADDR, RTNLGRP_IPV6_ROUTE},
            event_buffer_size);
        !opened)
        return opened;
    events_ = std::move(socket);
    return {};
}

void netlink_layer::on_overrun() {
    // Some notifications are lost: learn the addresses again.
    dump_addresses();
}

void netlink_layer::on_failure(int error) {
    // The %m in the log format prints errno, so the error has to be put there first.
    errno = error;
    ulog(LOG_ERR, "Netlink event socket failed: %m; opening it again\n");
    // Not from inside the failing socket's own callback.
    uloop_timeout_set(reopen_timer_, 0ms);
    // Reads the addresses without waiting for the new socket. reopen_events asks for another dump
    // once it listens, which covers changes made in between.
    dump_addresses();
}

// Until a new socket listens, changes go unseen: keep trying, and learn the addresses again once it does.
void netlink_layer::reopen_events() {
    if (const auto opened = open_event_socket(); !opened) {
        errno = opened.error();
        ulog(LOG_ERR, "Unable to open nl event socket: %m\n");
        uloop_timeout_set(reopen_timer_, 1000ms);
        return;
    }
    dump_addresses();
}

bool netlink_layer::netevent_handler_register(netevent_handler handler) {
    if (!handler)
        return false;
    // Handlers go in at the front, so the one registered last is called first.
    handlers_.insert(handlers_.begin(), handler);
    return true;
}

void netlink_layer::dispatch(netevent event, const netevent_info& info) {
    // Runs over a copy, so a handler may register another one without invalidating the loop; the
    // new one first hears of the next event.
    for (const netevent_handler& handler : std::vector{handlers_})
        handler(event, info);
}

// Returns false when the request failed, in which case `take` may already have been called for
// some entries.
bool netlink_layer::dump_interface_addresses(int ifindex, int family, uint8_t scope, int64_t now,
                                             function_ref<void(const dorozo_address& address)> take) {
    ifaddrmsg header{};
    header.ifa_family = static_cast<uint8_t>(family);
    header.ifa_index = static_cast<uint32_t>(ifindex);
    const auto result = requests_.request({RTM_GETADDR, NLM_F_DUMP, header}, [&](netlink_view reply) {
        if (reply.type() != RTM_NEWADDR)
            return;
        const auto parsed = parse_address_message(reply, now);
        // The kernel may answer a dump with the addresses of other interfaces too, so index,
        // family and scope are checked for each entry.
        if (parsed && parsed->ifindex == ifindex && parsed->family == family && parsed->scope == scope)
            take(parsed->entry);
    });
    return static_cast<bool>(result);
}

std::optional<address_list> netlink_layer::get_interface_addrs(int ifindex) {
    const int64_t now = monotonic_seconds();
    address_list addresses;
    // A failed dump gives nothing, which differs from an empty list: handle_address then keeps the
    // addresses it knows instead of treating them as gone.
    if (!dump_interface_addresses(ifindex, AF_INET6, RT_SCOPE_UNIVERSE, now,
                                  [&](const dorozo_address& address) { addresses.push_back(address); }))
        return std::nullopt;
    sort_addresses(addresses, now);
    return addresses;
}

std::vector<ip_address> netlink_layer::get_interface_addrs4(int ifindex) {
    std::vector<ip_address> addresses;
    dump_interface_addresses(ifindex, AF_INET, RT_SCOPE_UNIVERSE, 0,
                             [&](const dorozo_address& entry) { addresses.push_back(entry.address); });
    // Sorted from highest to lowest, so the result does not depend on the order of the dump.
    std::ranges::sort(addresses, std::greater{});
    return addresses;
}

// Tentative addresses are included and marked as such, since handle_address must not count them as
// usable.
std::vector<link_address> netlink_layer::get_interface_linklocal(int ifindex) {
    std::vector<link_address> addresses;
    dump_interface_addresses(ifindex, AF_INET6, RT_SCOPE_LINK, 0, [&](const dorozo_address& entry) {
        if (entry.address.is_link_local())
            addresses.push_back({entry.address, entry.tentative});
    });
    return addresses;
}

// Searches a dump of the proxy entries, checking interface and flag for each. If the dump fails,
// the answer is false, just as for an absent entry.
bool netlink_layer::get_proxy_neighbour(int ifindex, const ip_address& address) {
    ndmsg header{};
    header.ndm_family = AF_INET6;
    header.ndm_flags = NTF_PROXY;
    bool found = false;
    std::ignore = requests_.request({RTM_GETNEIGH, NLM_F_DUMP, header}, [&](netlink_view reply) {
        const auto neighbour = reply.header<ndmsg>();
        if (!neighbour || neighbour->ndm_ifindex != ifindex || (neighbour->ndm_flags & NTF_PROXY) == 0)
            return;
        // A reply without a destination yields an empty optional, which equals no address.
        if (reply.attributes<ndmsg>().address(NDA_DST) == address)
            found = true;
    });
    return found;
}

// Adds or deletes an IPv6 route in the main table. Returns 0 or a negative errno value: deleting a
// route that does not exist gives -ESRCH, that is -3.
int netlink_layer::setup_route(const ip_address& destination, uint8_t length, int ifindex, const ip_address* gateway,
                               uint32_t metric, bool add) {
    rtmsg header{};
    header.rtm_family = AF_INET6;
    header.rtm_dst_len = length;
    header.rtm_table = RT_TABLE_MAIN;
    header.rtm_protocol = add ? RTPROT_STATIC : 0;
    // A route through a gateway has universe scope, one straight onto the link has link scope. A
    // delete leaves protocol, scope and type unspecified.
    header.rtm_scope = add ? (gateway ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK) : RT_SCOPE_NOWHERE;
    header.rtm_type = add ? RTN_UNICAST : 0;
    netlink_message message{static_cast<uint16_t>(add ? RTM_NEWROUTE : RTM_DELROUTE),
                            add ? add_or_replace : uint16_t{0}, header};
    message.put_address(RTA_DST, destination);
    message.put_u32(RTA_OIF, static_cast<uint32_t>(ifindex));
    // The metric is part of what tells IPv6 routes apart, so a delete must carry the one that the
    // route was added with.
    message.put_u32(RTA_PRIORITY, metric);
    if (gateway)
        message.put_address(RTA_GATEWAY, *gateway);
    const auto result = requests_.request(std::move(message));
    return result ? 0 : -result.error();
}

// Works like setup_route, with the same return values, for an address that the kernel answers for
// on this interface.
int netlink_layer::setup_proxy_neighbour(const ip_address& address, int ifindex, bool add) {
    ndmsg header{};
    header.ndm_family = AF_INET6;
    header.ndm_ifindex = ifindex;
    header.ndm_flags = NTF_PROXY;
    netlink_message message{static_cast<uint16_t>(add ? RTM_NEWNEIGH : RTM_DELNEIGH),
                            add ? add_or_replace : uint16_t{0}, header};
    message.put_address(NDA_DST, address);
    const auto result = requests_.request(std::move(message));
    return result ? 0 : -result.error();
}

// Only marks the dump as due and leaves the work to the event loop, so it may be called from
// within a handler. Several calls before the loop gets to it result in a single dump.
void netlink_layer::dump_neighbours(bool proxy_only) {
    (proxy_only ? dump_proxy_neighbours_ : dump_all_neighbours_) = true;
    uloop_timeout_set(dump_timer_, 0ms);
}

void netlink_layer::dump_addresses() {
    dump_addresses_ = true;
    uloop_timeout_set(dump_timer_, 0ms);
}

// The kernel takes one dump at a time: each runs to its end on the request socket, and its entries are then handed
// on as if they had been notifications, which may make requests of their own.
void netlink_layer::run_dumps() {
    // Handlers called below can lead back here. The inner call returns at once, and the loop
    // already running picks up whatever was marked meanwhile.
    if (dumping_)
        return;
    dumping_ = true;
    while (dump_addresses_ || dump_all_neighbours_ || dump_proxy_neighbours_) {
        std::optional<netlink_message> request;
        // The mark is cleared before the request is made, so a dump asked for while this one is
        // handled gets a round of its own.
        if (std::exchange(dump_addresses_, false)) {
            ifaddrmsg header{};
            header.ifa_family = AF_INET6;
            request.emplace(RTM_GETADDR, NLM_F_DUMP, header);
        } else {
            ndmsg header{};
            header.ndm_family = AF_INET6;
            // With both neighbour marks set, the proxy entries are dumped in one round and the
            // full table in the next.
            if (std::exchange(dump_proxy_neighbours_, false))
                header.ndm_flags = NTF_PROXY;
            else
                dump_all_neighbours_ = false;
            request.emplace(RTM_GETNEIGH, NLM_F_DUMP, header);
        }
        std::vector<byte_vector> entries;
        // A failed dump is not repeated here; the entries that did arrive are still handed on.
        std::ignore = requests_.request(std::move(*request), [&](netlink_view reply) {
            entries.emplace_back(reply.bytes().begin(), reply.bytes().end());
        });
        for (const byte_vector& entry : entries)
            handle_message(netlink_view{entry});
    }
    dumping_ = false;
}

void netlink_layer::handle_message(netlink_view message) {
    switch (message.type()) {
    case RTM_NEWLINK:
        handle_link(message);
        break;
    case RTM_NEWADDR:
    case RTM_DELADDR:
        handle_address(message);
        break;
    case RTM_NEWROUTE:
    case RTM_DELROUTE:
        handle_route(message);
        break;
    case RTM_NEWNEIGH:
    case RTM_DELNEIGH:
        handle_neighbour(message);
        break;
    default:
        break;
    }
}

void netlink_layer::handle_link(netlink_view message) {
    const auto header = message.header<ifinfomsg>();
    // Bridges send link messages of their own family about their ports; those do not describe the
    // device itself.
    if (!header || header->ifi_family != AF_UNSPEC)
        return;
    const netlink_attributes attributes = message.attributes<ifinfomsg>();
    const auto name = attributes.string(IFLA_IFNAME);
    if (!name)
        return;
    for (dorozo_interface* iface : owner_.interfaces()) {
        // Matched by name, because a device that was removed and created again keeps its name but
        // gets a new index. The loop goes on after a match, as several logical interfaces can
        // share a device.
        if (iface->ifname != *name)
            continue;
        iface->if_flags = header->ifi_flags;
        if (const auto mtu = attributes.get<uint32_t>(IFLA_MTU)) {
            iface->if_mtu = *mtu;
            ulog(LOG_DEBUG, "Netlink setting interface '%s' if_mtu MTU to %u\n", iface->name.c_str(), *mtu);
        }
        // Under a known index only flags, MTU and the like can have changed, and restarting the
        // services is enough. A new index is stored before the event goes out, so handlers already
        // see it.
        if (iface->ifindex == header->ifi_index) {
            owner_.restart_services(*iface);
        } else {
            iface->ifindex = header->ifi_index;
            dispatch(netevent::ifindex_change, {.iface = iface});
        }
    }
}

// IPv4 addresses only refresh a list, link-local ones only update the link-local state, and the
// remaining IPv6 ones go out as events and lead to a new address list.
void netlink_layer::handle_address(netlink_view message) {
    const bool added = message.type() == RTM_NEWADDR;
    const auto parsed = parse_address_message(message, monotonic_seconds());
    if (!parsed)
        return;
    if (parsed->family == AF_INET) {
        for (dorozo_interface* iface : owner_.interfaces())
            if (iface->ifindex == parsed->ifindex)
                iface->ipv4_addresses = get_interface_addrs4(parsed->ifindex);
        return;
    }
    if (parsed->family != AF_INET6 || parsed->entry.address.is_multicast())
        return;
    if (parsed->entry.address.is_link_local()) {
        for (dorozo_interface* iface : owner_.interfaces()) {
            if (iface->ifindex != parsed->ifindex)
                continue;
            // A tentative address matches neither branch: it becomes usable only with the
            // notification that follows duplicate address detection. The cached address is dropped
            // so that the next look-up takes the new one into account.
            if (added && !parsed->entry.tentative) {
                iface->have_link_local = true;
                iface->link_local.reset();
            } else if (!added) {
                // Another link-local address may remain: if fe80::1 goes and fe80::2 stays and is
                // not tentative, have_link_local remains true.
                const auto remaining_addresses = get_interface_linklocal(parsed->ifindex);
                iface->have_link_local =
                    std::ranges::any_of(remaining_addresses, [](const link_address& a) { return !a.tentative; });
                if (iface->link_local == parsed->entry.address)
                    iface->link_local.reset();
            }
        }
        return;
    }

    for (dorozo_interface* iface : owner_.interfaces()) {
        if (iface->ifindex != parsed->ifindex)
            continue;
        ulog(LOG_DEBUG, "Netlink %s %s on %s\n", added ? "newaddr" : "deladdr",
             parsed->entry.address.to_string().c_str(), iface->name.c_str());
        // Sent before the list is replaced, so handlers of these two events still find the old
        // iface->addresses.
        dispatch(added ? netevent::addr_add : netevent::addr_del,
                 {.iface = iface, .address = parsed->entry.address, .length = parsed->entry.prefix_length});
    }

    // Read again as a whole instead of patched with the one address, which also brings the
    // lifetimes of the others up to date.
    const auto current = get_interface_addrs(parsed->ifindex);
    if (!current)
        return;
    const int64_t now = monotonic_seconds();
    for (dorozo_interface* iface : owner_.interfaces()) {
        if (iface->ifindex != parsed->ifindex)
            continue;
        // Compared before the exchange, while the old list is still in place. The new list is
        // stored even if it does not count as changed, but only a change is announced.
        const bool changed = address_list_changed(iface->addresses, *current, now);
        address_list previous = std::exchange(iface->addresses, *current);
        // `previous` points to a local variable, so a handler that needs the old list later must
        // copy it.
        if (changed)
            dispatch(netevent::addrlist_change, {.iface = iface, .previous = &previous});
    }
}

void netlink_layer::handle_route(netlink_view message) {
    const auto header = message.header<rtmsg>();
    if (!header || header->rtm_family != AF_INET6)
        return;
    const netlink_attributes attributes = message.attributes<rtmsg>();
    netevent_info info;
    // The kernel leaves the destination out for a default route, which thus becomes :: with length
    // 0. In the same way a gateway of :: means that there is none.
    info.address = attributes.address(RTA_DST).value_or(ip_address::any(AF_INET6));
    info.length = header->rtm_dst_len;
    info.gateway = attributes.address(RTA_GATEWAY).value_or(ip_address::any(AF_INET6));
    const auto oif = attributes.get<uint32_t>(RTA_OIF);
    const netevent event = message.type() == RTM_NEWROUTE ? netevent::route_add : netevent::route_del;
    // A route without an output interface is announced once with no interface set, so handlers
    // must check for that, as dhcpv6_netevent does.
    if (!oif) {
        dispatch(event, info);
        return;
    }
    for (dorozo_interface* iface : owner_.interfaces()) {
        if (iface->ifindex != static_cast<int>(*oif))
            continue;
        info.iface = iface;
        dispatch(event, info);
    }
}

void netlink_layer::handle_neighbour(netlink_view message) {
    const auto header = message.header<ndmsg>();
    if (!header || header->ndm_family != AF_INET6)
        return;
    const auto destination = message.attributes<ndmsg>().address(NDA_DST);
    // Link-local and multicast neighbours are not passed on, whether they come from a notification
    // or a dump.
    if (!destination || destination->is_link_local() || destination->is_multicast())
        return;
    const bool added = message.type() == RTM_NEWNEIGH;
    for (dorozo_interface* iface : owner_.interfaces()) {
        if (iface->ifindex != header->ndm_ifindex)
            continue;
        ulog(LOG_DEBUG, "Netlink %s %s on %s\n", added ? "newneigh" : "delneigh", destination->to_string().c_str(),
             iface->name.c_str());
        // State and flags go along unfiltered, so it is up to the handlers to tell a proxy entry
        // from a learned one, or a failed neighbour from a reachable one.
        dispatch(added ? netevent::neigh_add : netevent::neigh_del,
                 {.iface = iface, .address = *destination, .state = header->ndm_state, .flags = header->ndm_flags});
    }
}

} // namespace vx::dorozo
