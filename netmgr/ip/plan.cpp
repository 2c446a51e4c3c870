/*
 * Turns entries for addresses, ranges and neighbours into the kernel addresses, routes, rules and
 * neighbours that should exist for them. An address can bring rules for its interface's table and
 * a route that stands in for the kernel's own prefix route; a range goes through the address
 * overload first. What a route leaves open comes from the ip_context, and to_kernel_route settles
 * it before the route gets its slot, so routes that turn out alike there share one place.
 */
#include "netmgr/ip/plan.h"

#include "netmgr/ip/parse.h"

namespace vx::netmgr {
namespace {

// The kernel tries rules from the lowest number up, so these values fix an order: own address, own
// network, upstream table, and the refusal after them.
constexpr uint32_t own_address_priority = 10000;
constexpr uint32_t own_network_priority = 20000;
constexpr uint32_t upstream_table_priority = 90000;
constexpr uint32_t no_upstream_priority = 4200000000;

// Among routes to the same prefix the kernel prefers the smallest metric, so a route with this one
// yields to those with a smaller one.
constexpr uint32_t last_resort_metric = INT32_MAX;
// What the kernel gives an IPv6 route without a metric, and the route that it makes for an address.
constexpr uint32_t ipv6_default_metric = 1024;
constexpr uint32_t ipv6_prefix_metric = 256;

ip_address broadcast_of(const address_entry& entry) {
    constexpr uint8_t longest_with_broadcast = 30;
    if (!entry.prefix.address.is_v4() || !entry.broadcast.is_unspecified())
        return entry.broadcast;
    const ip_address all_ones{in_addr{INADDR_BROADCAST}};
    return entry.prefix.length > longest_with_broadcast ? all_ones
                                                        : entry.prefix.address.with_host(entry.prefix.length, all_ones);
}

bool is_single_host(const ip_prefix& prefix) {
    return prefix.length == prefix.address.bit_count();
}

// The route to the address's neighbours, unless it has none.
std::optional<route_entry> prefix_route_of(const address_entry& entry) {
    const ip_address& own = entry.prefix.address;
    if (entry.offlink)
        return std::nullopt;
    if (own.is_v6())
        return route_entry{.target = entry.prefix.network()};

    const bool has_peer = !entry.peer.is_unspecified();
    if (!has_peer && is_single_host(entry.prefix))
        return std::nullopt;
    return route_entry{.target = ip_prefix{has_peer ? entry.peer : own, entry.prefix.length}.network(),
                       .source = {own, host_length(AF_INET)}};
}

kernel_route as_the_kernel_makes_it(route_entry route, int ifindex) {
    route.protocol = RTPROT_KERNEL;
    route.metric = route.target.address.is_v6() ? ipv6_prefix_metric : 0;
    // Only the ifindex is passed on, because the kernel knows nothing of the interface's
    // configured table when it makes this route.
    return to_kernel_route(route, {.ifindex = ifindex});
}

} // namespace

kernel_route to_kernel_route(const route_entry& route, const ip_context& context) {
    // A route without a device loses the interface's metric and table along with its index, so
    // only what it states itself counts.
    const ip_context defaults = route.no_device ? ip_context{} : context;
    const uint32_t metric = route.metric.value_or(defaults.metric);
    return {
        .ifindex = defaults.ifindex,
        .target = route.target,
        .gateway = route.gateway,
        .source = route.source,
        // Spelled out, because in a deletion 0 stands for any metric.
        .metric = metric == 0 && route.target.address.is_v6() ? ipv6_default_metric : metric,
        .mtu = route.mtu,
        .table = route.table ? route.table : defaults.table_for(route.target.address),
        .type = route.type,
        .protocol = route.protocol,
        .onlink = route.onlink,
    };
}

void ip_plan::add(const address_entry& entry, const ip_context& context, bool lingers) {
    const ip_address& own = entry.prefix.address;
    const auto table = context.table_for(own);
    // These rules are added for external addresses too, since the return for those comes further
    // down.
    if (table) {
        const int family = own.family();
        add(kernel_rule{
            .family = family, .priority = own_address_priority, .source = {own, host_length(family)}, .table = table});
        add(kernel_rule{
            .family = family, .priority = own_network_priority, .destination = entry.prefix.network(), .table = table});
    }
    if (entry.offlink && !is_single_host(entry.prefix))
        add_unreachable(entry.prefix.network());
    if (entry.external)
        return;

    planned_address planned{
        .address = {.ifindex = context.ifindex,
                    .prefix = entry.prefix,
                    .peer = entry.peer,
                    .broadcast = broadcast_of(entry),
                    .no_prefix_route = entry.offlink},
        .life = entry.life,
        .lingers = lingers,
    };
    // With neither a table nor a metric to apply, the kernel's own prefix route will do and
    // displaced_route stays empty.
    if (const auto route = prefix_route_of(entry); route && (table || context.metric != 0)) {
        add(to_kernel_route(*route, context));
        planned.displaced_route = as_the_kernel_makes_it(*route, context.ifindex);
    }
    addresses.push_back(planned);
}

void ip_plan::add(const assigned_range& assigned, const ip_context& context) {
    add(assigned.address, context, true);
    if (!assigned.has_upstream)
        return;

    // What comes from the range leaves by its upstream's routes, or not at all.
    const kernel_rule from_range{.family = AF_INET6, .source = assigned.range, .in_device = assigned.device};
    // Added even when no upstream table is known. With a table, the lookup below has the lower
    // number and is tried first, so the refusal meets only packets that found no route by an
    // earlier rule.
    kernel_rule refusal = from_range;
    refusal.priority = no_upstream_priority;
    refusal.action = RTN_UNREACHABLE;
    add(refusal);

    if (assigned.upstream_table) {
        kernel_rule lookup = from_range;
        lookup.priority = upstream_table_priority;
        lookup.table = assigned.upstream_table;
        add(lookup);
    }
}

void ip_plan::add(const neighbor_entry& neighbor, const ip_context& context) {
    neighbors.insert({context.ifindex, neighbor.address, neighbor.mac, neighbor.proxy, neighbor.router});
}

void ip_plan::add(const kernel_route& route) {
    // The slot holds the settled metric, so IPv6 routes given with metric 0 and with 1024 meet
    // here and the later one stays.
    routes[route_slot::of(route)] = route;
}

void ip_plan::add(const kernel_rule& rule) {
    // Two addresses in one network ask for the same network rule. The first keeps its place in the
    // order.
    if (!std::ranges::contains(rules, rule))
        rules.push_back(rule);
}

void ip_plan::add_unreachable(const ip_prefix& prefix) {
    add(kernel_route{.target = prefix, .metric = last_resort_metric});
}

} // namespace vx::netmgr
