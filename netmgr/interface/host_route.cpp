/*
 * Finds the interface through which a host is reached, among those that are up and that `named`
 * and `search` admit. An interface that has the host as a neighbour ends the search at once.
 * Failing that, the installed routes compete in one `candidate`, and the winner's gateway, metric
 * and MTU are copied into a route for that single host. It goes into `host_routes`, and the
 * interface is installed again to bring it to the kernel.
 */
#include "netmgr/interface/host_route.h"

#include "netmgr/ip/parse.h"

namespace vx::netmgr {
namespace {

struct candidate {
    interface* iface = nullptr;
    const route_entry* route = nullptr;

    // On equal lengths a challenger needs a metric of its own that is strictly lower. Against a
    // default route without one, on an interface with metric 10, a default route with metric 5
    // wins, and one without a metric does not.
    [[nodiscard]] bool loses_to(const route_entry& other) const {
        if (!route)
            return true;
        if (other.target.length != route->target.length)
            return other.target.length > route->target.length;
        return other.metric && *other.metric < route->metric.value_or(iface->options.metric);
    }
};

bool is_neighbor(const interface& iface, const ip_address& host) {
    return std::ranges::any_of(iface.proto_ip.addresses, [&](const address_entry& own) {
        return own.peer == host || (!own.offlink && own.prefix.contains(host));
    });
}

void consider_routes(interface& iface, const ip_address& host, candidate& best) {
    for (const ip_record* record : {&iface.proto_ip, &iface.config_ip}) {
        // Routes that the kernel does not hold, such as a suppressed default route, must not win.
        for (const route_entry& route : record->routes | std::views::values) {
            if (!route.table && !route.no_device && route.target.contains(host) && best.loses_to(route) &&
                iface.installed.holds(to_kernel_route(route, iface.context())))
                best = {&iface, &route};
        }
    }
}

} // namespace

interface* interface_ip_add_target_route(interface_registry& registry, const ip_address& host, const interface* named,
                                         route_search search) {
    candidate best;
    for (interface& iface : registry.view()) {
        // `only` skips whatever is not `named`; `except` skips just `named`.
        if (!iface.is_up() || (named && (&iface == named) != (search == route_search::only)))
            continue;
        if (is_neighbor(iface, host))
            return &iface;
        consider_routes(iface, host, best);
    }

    // For an unspecified host the interface is still returned, but gets no route.
    if (best.iface && !host.is_unspecified()) {
        best.iface->host_routes.add(route_entry{
            .target = {host, host_length(host.family())},
            .gateway = best.route->gateway,
            .metric = best.route->metric,
            .mtu = best.route->mtu,
            .onlink = best.route->onlink,
        });
        interface_ip_install(*best.iface);
    }
    return best.iface;
}

} // namespace vx::netmgr
