/*
 * Builds and sends the netlink messages that add, delete and clear addresses, routes, rules and
 * neighbours. One builder for each kind serves both adding and deleting, with the message type
 * deciding the create flags. Clearing takes two steps: deletions lists the entries and turns the
 * wanted ones into delete requests, which are sent after the listing. Failures are traced, and the
 * functions for a single entry also return them, while those that clear go on. Nothing is kept
 * between calls.
 */
#include "netmgr/kernel/ip.h"

#include "netmgr/kernel/sysfs.h"
#include "netmgr/log.h"

#include <linux/fib_rules.h>
#include <linux/neighbour.h>

namespace vx::netmgr {
namespace {

// Adding something that exists already overwrites it instead of failing with EEXIST.
constexpr uint16_t add_or_replace = NLM_F_CREATE | NLM_F_REPLACE;
constexpr uint32_t forever = UINT32_MAX;

bool is_given(const ip_address& address) {
    return !address.is_unspecified();
}

// The header has room for the small table numbers only.
uint8_t table_in_header(uint32_t table) {
    // Table 254 fits; 1000 becomes RT_TABLE_UNSPEC here, and the builders then send the number in
    // an attribute.
    return table <= UINT8_MAX ? static_cast<uint8_t>(table) : uint8_t{RT_TABLE_UNSPEC};
}

sys_result<> send(system_control& kernel, netlink_message message, const char* what, const ip_prefix& subject) {
    const auto result = kernel.request(std::move(message));
    if (!result)
        ZUVIDI_TRACE(SYSTEM, "Error %s %s: %d", what, subject.to_string().c_str(), -result.error());
    return result;
}

// --- Addresses ---

netlink_message address_message(uint16_t type, const kernel_address& address) {
    const ip_address& local = address.prefix.address;
    const bool add = type == RTM_NEWADDR;
    ifaddrmsg header{};
    header.ifa_family = static_cast<uint8_t>(local.family());
    header.ifa_prefixlen = address.prefix.length;
    header.ifa_scope = local.is_loopback() ? RT_SCOPE_HOST : RT_SCOPE_UNIVERSE;
    header.ifa_index = static_cast<uint32_t>(address.ifindex);

    netlink_message message{type, add ? add_or_replace : uint16_t{0}, header};
    message.put_address(IFA_LOCAL, local);
    // Without this one, deleting an IPv4 address would ignore the prefix length.
    message.put_address(IFA_ADDRESS, is_given(address.peer) ? address.peer : local);
    // A delete is matched by local address, peer and prefix length; what follows describes a new
    // address and has no part in that.
    if (!add)
        return message;

    if (local.is_v4() && is_given(address.broadcast))
        message.put_address(IFA_BROADCAST, address.broadcast);
    if (local.is_v6()) {
        ifa_cacheinfo lifetimes{};
        lifetimes.ifa_valid = address.valid.value_or(forever);
        // An address cannot be preferred for longer than it is valid. With valid 600 and preferred
        // unset, min(forever, 600) gives 600.
        lifetimes.ifa_prefered = std::min(address.preferred.value_or(forever), lifetimes.ifa_valid);
        message.put_bytes(IFA_CACHEINFO, object_bytes(lifetimes));
    }
    // Sent as an attribute because IFA_F_NOPREFIXROUTE does not fit the 8-bit flags of the header.
    message.put_u32(IFA_FLAGS, address.no_prefix_route ? IFA_F_NOPREFIXROUTE : 0);
    return message;
}

// --- Routes ---

uint8_t type_of(const kernel_route& route) {
    // Without an explicit type, a device or a gateway makes a unicast route; a target with neither
    // is made unreachable.
    return route.type.value_or(route.ifindex != 0 || is_given(route.gateway) ? RTN_UNICAST : RTN_UNREACHABLE);
}

bool rejects_packets(uint8_t type) {
    return type == RTN_BLACKHOLE || type == RTN_UNREACHABLE || type == RTN_PROHIBIT || type == RTN_THROW;
}

uint32_t table_of(const kernel_route& route) {
    const uint8_t type = type_of(route);
    // The local table is where the kernel keeps its own entries of such kinds. An explicit table
    // wins.
    const bool is_local = type == RTN_LOCAL || type == RTN_BROADCAST || type == RTN_ANYCAST || type == RTN_NAT;
    return route.table.value_or(is_local ? RT_TABLE_LOCAL : RT_TABLE_MAIN);
}

uint8_t scope_of(const kernel_route& route) {
    // A unicast route through a gateway has universe scope, one straight onto the device has link
    // scope. Multicast gets link scope as well, though table_of leaves it in the main table.
    switch (type_of(route)) {
    case RTN_LOCAL:
    case RTN_NAT:
        return RT_SCOPE_HOST;
    case RTN_BROADCAST:
    case RTN_ANYCAST:
    case RTN_MULTICAST:
        return RT_SCOPE_LINK;
    default:
        return is_given(route.gateway) ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
    }
}

netlink_message route_message(uint16_t type, const kernel_route& route) {
    // Adding and deleting derive table, type and scope alike. IPv4 goes by these when it looks for
    // the route to delete, so a delete has to describe the route as it was added.
    const uint32_t table = table_of(route);
    rtmsg header{};
    header.rtm_family = static_cast<uint8_t>(route.target.address.family());
    header.rtm_dst_len = route.target.length;
    header.rtm_src_len = route.source.length;
    header.rtm_table = table_in_header(table);
    header.rtm_protocol = route.protocol.value_or(RTPROT_STATIC);
    header.rtm_scope = scope_of(route);
    header.rtm_type = type_of(route);
    header.rtm_flags = route.onlink ? RTNH_F_ONLINK : 0;

    netlink_message message{type, type == RTM_NEWROUTE ? add_or_replace : uint16_t{0}, header};
    if (route.target.length != 0)
        message.put_address(RTA_DST, route.target.address);
    // For IPv4 this is the address to send from; for IPv6 it is a prefix that the packet's source
    // must match.
    if (route.source.length != 0)
        message.put_address(route.target.address.is_v4() ? RTA_PREFSRC : RTA_SRC, route.source.address);
    if (route.metric != 0)
        message.put_u32(RTA_PRIORITY, route.metric);
    if (is_given(route.gateway))
        message.put_address(RTA_GATEWAY, route.gateway);
    // A rejecting route sends nothing out, so a device set in it is left out of the message.
    if (route.ifindex != 0 && !rejects_packets(header.rtm_type))
        message.put_u32(RTA_OIF, static_cast<uint32_t>(route.ifindex));
    if (table > UINT8_MAX)
        message.put_u32(RTA_TABLE, table);
    if (route.mtu) {
        // The nest lasts until the end of this block, so the MTU lands inside RTA_METRICS and the
        // nest is closed before the message is returned.
        const auto metrics = message.nest(RTA_METRICS);
        message.put_u32(RTAX_MTU, *route.mtu);
    }
    return message;
}

// --- Rules ---

uint8_t action_of(const kernel_rule& rule) {
    // The first that applies decides: an explicit action, then a goto target, then a table. A rule
    // with none of these does nothing, and the kernel goes on to the next rule.
    if (rule.action)
        return *rule.action;
    if (rule.goto_priority)
        return FR_ACT_GOTO;
    return rule.table ? FR_ACT_TO_TBL : FR_ACT_NOP;
}

void put_selectors(netlink_message& message, const kernel_rule& rule) {
    // A selector left out matches everything. The prefix lengths travel in the header, which
    // rule_message fills from the same two prefixes.
    if (rule.source.length != 0)
        message.put_address(FRA_SRC, rule.source.address);
    if (rule.destination.length != 0)
        message.put_address(FRA_DST, rule.destination.address);
    if (!rule.in_device.empty())
        message.put_string(FRA_IIFNAME, rule.in_device);
    if (!rule.out_device.empty())
        message.put_string(FRA_OIFNAME, rule.out_device);
    if (rule.mark)
        message.put_u32(FRA_FWMARK, *rule.mark);
    if (rule.mark_mask)
        message.put_u32(FRA_FWMASK, *rule.mark_mask);
    if (rule.uids)
        message.put_bytes(FRA_UID_RANGE, object_bytes(fib_rule_uid_range{rule.uids->first, rule.uids->last}));
    if (rule.ip_protocol)
        message.put_u8(FRA_IP_PROTO, *rule.ip_protocol);
    if (const auto& ports = rule.source_ports)
        message.put_bytes(FRA_SPORT_RANGE, object_bytes(fib_rule_port_range{ports->first, ports->last}));
    if (const auto& ports = rule.destination_ports)
        message.put_bytes(FRA_DPORT_RANGE, object_bytes(fib_rule_port_range{ports->first, ports->last}));
}

netlink_message rule_message(uint16_t type, const kernel_rule& rule) {
    fib_rule_hdr header{};
    header.family = static_cast<uint8_t>(rule.family);
    header.dst_len = rule.destination.length;
    header.src_len = rule.source.length;
    header.tos = rule.tos;
    header.table = table_in_header(rule.table.value_or(RT_TABLE_UNSPEC));
    header.action = action_of(rule);
    header.flags = rule.invert ? FIB_RULE_INVERT : 0;

    netlink_message message{type, type == RTM_NEWRULE ? uint16_t{NLM_F_CREATE} : uint16_t{0}, header};
    if (rule.priority)
        message.put_u32(FRA_PRIORITY, *rule.priority);
    put_selectors(message, rule);
    // Sent for small numbers too; for those above 255 it is the one place that holds the table, as
    // the header then says RT_TABLE_UNSPEC.
    if (rule.table)
        message.put_u32(FRA_TABLE, *rule.table);
    // An explicit action other than FR_ACT_GOTO wins, and the target is then not sent.
    if (header.action == FR_ACT_GOTO && rule.goto_priority)
        message.put_u32(FRA_GOTO, *rule.goto_priority);
    if (rule.suppress_prefix_length)
        message.put_u32(FRA_SUPPRESS_PREFIXLEN, *rule.suppress_prefix_length);
    return message;
}

sys_result<> send_rule(system_control& kernel, uint16_t type, const kernel_rule& rule) {
    const auto result = kernel.request(rule_message(type, rule));
    if (!result)
        ZUVIDI_TRACE(SYSTEM, "Error %s a rule: %d", type == RTM_NEWRULE ? "adding" : "deleting", -result.error());
    return result;
}

// --- Neighbours ---

netlink_message neighbor_message(uint16_t type, const kernel_neighbor& neighbor) {
    ndmsg header{};
    header.ndm_family = static_cast<uint8_t>(neighbor.address.family());
    header.ndm_ifindex = neighbor.ifindex;
    header.ndm_state = NUD_PERMANENT;
    header.ndm_flags = (neighbor.proxy ? NTF_PROXY : 0) | (neighbor.router ? NTF_ROUTER : 0);

    netlink_message message{type, type == RTM_NEWNEIGH ? add_or_replace : uint16_t{0}, header};
    message.put_address(NDA_DST, neighbor.address);
    if (neighbor.mac)
        message.put_bytes(NDA_LLADDR, neighbor.mac->bytes);
    return message;
}

// A neighbour has no prefix, so send traces it with the full length, 32 bits for IPv4 and 128 for
// IPv6.
ip_prefix host_of(const ip_address& address) {
    return {address, static_cast<uint8_t>(address.bit_count())};
}

// --- Clearing ---

// An entry is deleted by sending it back as the kernel listed it, once the listing has ended.
std::vector<netlink_message> deletions(system_control& kernel, netlink_message dump, uint16_t delete_type,
                                       function_ref<bool(netlink_view)> is_wanted) {
    std::vector<netlink_message> requests;
    // The result of the listing is not looked at: after a failure, what was collected up to then
    // is returned, possibly nothing.
    kernel.request(std::move(dump), [&](netlink_view entry) {
        if (is_wanted(entry))
            requests.emplace_back(delete_type, 0, entry.payload());
    });
    return requests;
}

std::vector<netlink_message> route_deletions(system_control& kernel, uint8_t family, int ifindex) {
    rtmsg header{};
    header.rtm_family = family;
    netlink_message dump{RTM_GETROUTE, NLM_F_DUMP, header};
    // A kernel that filters listings sends fewer entries for this attribute; the check below is
    // what decides. A route with several next hops has no RTA_OIF of its own and so is not picked.
    dump.put_u32(RTA_OIF, static_cast<uint32_t>(ifindex));
    return deletions(kernel, std::move(dump), RTM_DELROUTE,
                     [&](netlink_view route) { return route.attributes<rtmsg>().get<int>(RTA_OIF) == ifindex; });
}

std::vector<netlink_message> address_deletions(system_control& kernel, uint8_t family, int ifindex) {
    ifaddrmsg header{};
    header.ifa_family = family;
    header.ifa_index = static_cast<uint32_t>(ifindex);
    return deletions(kernel, {RTM_GETADDR, NLM_F_DUMP, header}, RTM_DELADDR, [&](netlink_view address) {
        // An entry without a readable header counts as index 0, which no device has.
        return address.header<ifaddrmsg>().value_or(ifaddrmsg{}).ifa_index == header.ifa_index;
    });
}

void clear_entries(system_control& kernel, std::vector<netlink_message> requests, const char* what,
                   zstring_view ifname) {
    // A failure is traced and the loop goes on, so one entry that cannot be removed does not hold
    // up the others.
    for (netlink_message& request : requests) {
        ZUVIDI_TRACE(SYSTEM, "Remove %s from device %s", what, ifname.c_str());
        if (const auto result = kernel.request(std::move(request)); !result)
            ZUVIDI_TRACE(SYSTEM, "Error deleting %s from device '%s': %d", what, ifname.c_str(), -result.error());
    }
}

} // namespace

sys_result<> system_add_address(system_control& kernel, const kernel_address& address) {
    return send(kernel, address_message(RTM_NEWADDR, address), "adding the address", address.prefix);
}

sys_result<> system_del_address(system_control& kernel, const kernel_address& address) {
    return send(kernel, address_message(RTM_DELADDR, address), "deleting the address", address.prefix);
}

sys_result<> system_add_route(system_control& kernel, const kernel_route& route) {
    return send(kernel, route_message(RTM_NEWROUTE, route), "adding the route to", route.target);
}

sys_result<> system_del_route(system_control& kernel, const kernel_route& route) {
    return send(kernel, route_message(RTM_DELROUTE, route), "deleting the route to", route.target);
}

sys_result<> system_add_neighbor(system_control& kernel, const kernel_neighbor& neighbor) {
    return send(kernel, neighbor_message(RTM_NEWNEIGH, neighbor), "adding the neighbour", host_of(neighbor.address));
}

sys_result<> system_del_neighbor(system_control& kernel, const kernel_neighbor& neighbor) {
    return send(kernel, neighbor_message(RTM_DELNEIGH, neighbor), "deleting the neighbour", host_of(neighbor.address));
}

sys_result<> system_add_iprule(system_control& kernel, const kernel_rule& rule) {
    return send_rule(kernel, RTM_NEWRULE, rule);
}

sys_result<> system_del_iprule(system_control& kernel, const kernel_rule& rule) {
    return send_rule(kernel, RTM_DELRULE, rule);
}

void system_flush_iprules(system_control& kernel) {
    // The rule with FRA_L3MDEV is the one the kernel adds for VRFs, and it stays. The others are
    // picked, the kernel's default rules for the local and main tables included, so a caller that
    // needs those has to add them again.
    const auto is_ours = [](netlink_view rule) { return !rule.attributes<fib_rule_hdr>().has(FRA_L3MDEV); };
    for (const uint8_t family : {AF_INET, AF_INET6}) {
        fib_rule_hdr header{};
        header.family = family;
        for (netlink_message& request : deletions(kernel, {RTM_GETRULE, NLM_F_DUMP, header}, RTM_DELRULE, is_ours)) {
            ZUVIDI_TRACE(SYSTEM, "Remove a rule");
            if (const auto result = kernel.request(std::move(request)); !result)
                ZUVIDI_TRACE(SYSTEM, "Error deleting a rule: %d", -result.error());
        }
    }
}

void system_if_clear_entries(system_control& kernel, zstring_view ifname, int ifindex) {
    for (const uint8_t family : {AF_INET, AF_INET6}) {
        // The arguments are evaluated first, so the addresses are listed only after the route
        // deletions were sent. The route listing names no table, so routes outside the main table
        // go as well.
        clear_entries(kernel, route_deletions(kernel, family, ifindex), "a route", ifname);
        clear_entries(kernel, address_deletions(kernel, family, ifindex), "an address", ifname);
    }
}

void system_flush_routes() {
    // These files act on being written: the kernel drops its cached routes, while the configured
    // ones stay.
    for (const char* family : {"ipv4", "ipv6"})
        write_number_setting(sysctl_path(family, "route", "flush"), -1);
}

} // namespace vx::netmgr
