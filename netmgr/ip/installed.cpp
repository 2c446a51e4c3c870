#include "netmgr/ip/installed.h"

#include <ranges>

namespace vx::netmgr {
namespace {

// Hosts do not let an advertisement cut a prefix's life to less than two hours (RFC 4862, 5.5.3).
constexpr moment longest_linger = 2h;

const planned_address* find_address(const ip_plan& plan, const kernel_address& address) {
    const auto found = std::ranges::find(plan.addresses, address, &planned_address::address);
    return found != plan.addresses.end() ? &*found : nullptr;
}

bool has_route(const ip_plan& plan, const route_slot& slot, const kernel_route& route) {
    const auto found = plan.routes.find(slot);
    return found != plan.routes.end() && found->second == route;
}

// Calls `send` for the entries that `other` lacks.
template <typename Entries, typename Send>
void for_difference(system_control& kernel, const Entries& entries, const Entries& other, Send send) {
    for (const auto& entry : entries) {
        if (!std::ranges::contains(other, entry))
            (void)send(kernel, entry);
    }
}

} // namespace

void installed_ip::apply(ip_plan next) {
    const moment now = current_moment();
    std::erase_if(next.addresses, [now](const planned_address& address) { return address.life.over(now); });

    const bool lost_addresses = withdraw_addresses(next, now);
    const bool gained_addresses = send_addresses(next, now);
    for_difference(kernel_, next.rules, current_.rules, system_add_iprule);

    // An address takes the routes that depend on it along, and a new one may make a gateway reachable.
    send_routes(next, lost_addresses || gained_addresses);
    displace_prefix_routes(next);
    if (withdraw_routes(next))
        send_routes(next, false);

    for_difference(kernel_, current_.rules, next.rules, system_del_iprule);
    for_difference(kernel_, current_.neighbors, next.neighbors, system_del_neighbor);
    for_difference(kernel_, next.neighbors, current_.neighbors, system_add_neighbor);
    current_ = std::move(next);
}

bool installed_ip::holds(const ip_prefix& address) const {
    return std::ranges::contains(current_.addresses, address, [](const auto& held) { return held.address.prefix; });
}

bool installed_ip::holds(const kernel_route& route) const {
    const auto slot = route_slot::of(route);
    return has_route(current_, slot, route) && !refused_routes_.contains(slot);
}

bool installed_ip::send(const planned_address& planned, moment now) {
    kernel_address address = planned.address;
    address.valid = seconds_left(planned.life.valid_until, now);
    address.preferred = seconds_left(planned.life.preferred_until, now);
    if (address.valid)
        address.preferred = std::min(address.preferred.value_or(infinite_lifetime), *address.valid);
    return system_add_address(kernel_, address).has_value();
}

void installed_ip::withdraw(const planned_address& address, moment now) {
    if (!address.lingers || address.life.over(now)) {
        (void)system_del_address(kernel_, address.address);
        return;
    }
    const moment latest = now + longest_linger;
    send({address.address, {now, std::min(address.life.valid_until.value_or(latest), latest)}}, now);
}

// Returns whether any has gone.
bool installed_ip::withdraw_addresses(const ip_plan& next, moment now) {
    bool any = false;
    bool any_ipv4 = false;
    for (const planned_address& address : current_.addresses) {
        if (find_address(next, address.address))
            continue;
        withdraw(address, now);
        any = true;
        any_ipv4 |= address.address.prefix.address.is_v4();
    }
    // With the first IPv4 address of a subnet the kernel may have deleted the others.
    if (any_ipv4)
        std::erase_if(current_.addresses, [](const auto& held) { return held.address.prefix.address.is_v4(); });
    return any;
}

// Drops the refused ones from the plan. Returns whether any is new.
bool installed_ip::send_addresses(ip_plan& next, moment now) {
    bool any_new = false;
    std::erase_if(next.addresses, [&](const planned_address& address) {
        const planned_address* held = find_address(current_, address.address);
        if (held && held->life == address.life)
            return false;
        const bool accepted = send(address, now);
        any_new |= accepted && !held;
        return !accepted && !held;
    });
    return any_new;
}

void installed_ip::send_routes(const ip_plan& next, bool all) {
    // The way to a gateway comes before the routes through it.
    for (const bool with_gateway : {false, true}) {
        for (const auto& [slot, route] : next.routes) {
            if (route.gateway.is_unspecified() == with_gateway || (!all && has_route(current_, slot, route)))
                continue;
            if (system_add_route(kernel_, route))
                refused_routes_.erase(slot);
            else
                refused_routes_.insert(slot);
        }
    }
}

// Returns whether a new route may have been deleted by mistake: no deletion can ask for the IPv4 metric 0, so when the
// old route has vanished already, the kernel takes its successor with another metric.
bool installed_ip::withdraw_routes(const ip_plan& next) {
    bool imprecise = false;
    for (const auto& [slot, route] : current_.routes) {
        const bool in_next = next.routes.contains(slot);
        const bool refused = in_next ? refused_routes_.contains(slot) : refused_routes_.erase(slot) != 0;
        // One whose slot is taken has been replaced, unless the kernel refused the replacement.
        if (in_next ? !refused || has_route(next, slot, route) : refused)
            continue;
        (void)system_del_route(kernel_, route);
        imprecise |= route.metric == 0;
    }
    return imprecise;
}

// The kernel makes the route anew whenever it is sent the address.
void installed_ip::displace_prefix_routes(const ip_plan& next) {
    for (const planned_address& address : next.addresses) {
        const planned_address* held = find_address(current_, address.address);
        if (held && *held == address)
            continue;
        if (address.displaced_route)
            (void)system_del_route(kernel_, *address.displaced_route);
        else if (held && held->displaced_route)
            (void)system_add_route(kernel_, *held->displaced_route);
    }
}

} // namespace vx::netmgr
