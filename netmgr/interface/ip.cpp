// From an interface's IP records, and its shares of the delegated prefixes, to the kernel.
#include "netmgr/interface/registry.h"
#include "netmgr/interface/resolver.h"
#include "netmgr/kernel/link.h"
#include "netmgr/kernel/sysfs.h"
#include "netmgr/log.h"

namespace vx::netmgr {
namespace {

// Nothing for "eui64" on a device without a MAC address.
std::optional<ip_address> new_identifier(const interface& iface) {
    switch (iface.options.ip6ifaceid.from) {
    case interface_id::source::random:
        return iface.registry.prefixes.random_identifier();
    case interface_id::source::eui64:
        return system_if_mac(iface.registry.kernel, iface.l3_dev.dev->ifname).transform(eui64_identifier);
    default:
        return iface.options.ip6ifaceid.fixed;
    }
}

// An address, once chosen, stays for as long as its range is assigned.
std::optional<ip_address> address_in(const interface& iface, const ip_prefix& range) {
    // Looking here first keeps a random identifier from being drawn anew at each install.
    if (const auto known = iface.assigned_addresses.find(range); known != iface.assigned_addresses.end())
        return known->second;
    // Takes the network bits from the range and the rest from the identifier. With identifier 1,
    // the result is the first address after the range's own.
    return new_identifier(iface).transform(
        [&](const ip_address& identifier) { return range.address.with_host(subnet_length, identifier); });
}

// Adds an address for each assigned range to the plan, and returns the choices. The caller stores
// them as `assigned_addresses`, where address_in() finds them the next time.
std::map<ip_prefix, ip_address> plan_assignments(const interface& iface, ip_plan& plan) {
    std::map<ip_prefix, ip_address> addresses;
    for (const auto& [source, range] : iface.registry.prefixes.shares_of(iface.name)) {
        const auto address = address_in(iface, range);
        // A range without an identifier stays out of both the map and the plan, so the next
        // install tries it again.
        if (!address)
            continue;
        addresses[range] = *address;

        // The local prefix has an empty owner, for which no interface is found: its ranges go in
        // without an upstream or an upstream table.
        const interface* upstream = iface.registry.find(source->owner);
        const assigned_range assigned{
            .range = range,
            .address = {.prefix = {*address, subnet_length}, .life = source->entry.life},
            .device = iface.l3_dev.dev->ifname,
            .has_upstream = upstream != nullptr,
            .upstream_table = upstream ? upstream->options.ip6table : std::nullopt,
        };
        plan.add(assigned, iface.context());
    }
    return addresses;
}

void plan_record(const interface& iface, const ip_record& record, ip_plan& plan) {
    const ip_context context = iface.context();
    for (const address_entry& address : record.addresses)
        plan.add(address, context);
    for (const route_entry& route : record.routes | std::views::values) {
        // The option "defaultroute" touches the protocol's routes alone. A default route from the
        // configuration or in `host_routes` is planned regardless.
        if (&record != &iface.proto_ip || !interface_suppresses(iface, route))
            plan.add(to_kernel_route(route, context));
    }
    for (const neighbor_entry& neighbor : record.neighbors | std::views::values)
        plan.add(neighbor, context);
    // Assigned ranges are longer than the prefix and win over this route. It catches traffic for
    // the parts that nobody uses, which would otherwise follow the default route back out.
    for (const ip_prefix& prefix : record.prefixes | std::views::keys)
        plan.add_unreachable(prefix);
}

} // namespace

ip_context interface::context() const {
    // Index 0 stands for having no device, and interface_ip_install() then plans nothing.
    return {l3_dev.dev ? l3_dev.dev->ifindex : 0, options.metric, options.ip4table, options.ip6table};
}

bool interface_suppresses(const interface& iface, const route_entry& route) {
    return route.target.length == 0 && !iface.options.defaultroute;
}

// Builds the whole plan anew from the records, so that what has left them is missing from it. When
// IP is not enabled or there is no device, the plan and the assignments are both empty, which also
// forgets the addresses chosen before.
void interface_ip_install(interface& iface) {
    ip_plan plan;
    std::map<ip_prefix, ip_address> assigned;
    if (iface.ip_enabled && iface.context().ifindex != 0) {
        // Of two routes for one slot, the administrator's wins.
        for (const ip_record* record : {&iface.host_routes, &iface.proto_ip, &iface.config_ip})
            plan_record(iface, *record, plan);
        assigned = plan_assignments(iface, plan);
    }
    // Replaced after planning, which still reads the old map to keep its addresses, and before the
    // MTU is limited, which depends on the new one.
    iface.assigned_addresses = std::move(assigned);
    iface.installed.apply(std::move(plan));
    interface_limit_ipv6_mtu(iface);
}

void interface_ip_apply(interface& iface) {
    interface_ip_install(iface);
    // The pool calls interface_ip_install() on the interfaces, not this function, or the two would
    // call each other in a circle.
    iface.registry.prefixes.refresh_from(iface);
}

void interface_update_proto_ip(interface& iface, ip_record record) {
    // Has to come before the move, while the old record is still there to compare with.
    iface.updated = changes_between(iface.proto_ip, record);
    iface.proto_ip = std::move(record);
    // Until the interface is up, the record and the flags are merely stored.
    if (!iface.is_up())
        return;
    interface_ip_apply(iface);
    interface_write_resolv_conf(iface.registry, iface.options.jail);
}

void interface_limit_ipv6_mtu(const interface& iface) {
    const device* dev = iface.l3_dev.dev;
    // An IPv6 MTU set for the device takes precedence over this limit.
    if (iface.assigned_addresses.empty() || !dev || dev->settings.mtu6)
        return;

    for (const prefix_share& share : iface.registry.prefixes.shares_of(iface.name)) {
        const interface* upstream = iface.registry.find(share.source->owner);
        if (!upstream || !upstream->l3_dev.dev)
            continue;
        const auto mtu = system_get_ipv6_mtu(upstream->l3_dev.dev->ifname);
        // The device's MTU is read again for each share, so the lowest one remains. From 1500,
        // with upstreams at 1480 and 1492, it goes to 1480, and 1492 then changes nothing. It is
        // not raised here.
        if (mtu && mtu < system_get_ipv6_mtu(dev->ifname) && !system_set_ipv6_mtu(dev->ifname, *mtu)) {
            zuvidi_log_message(L_WARNING, "Failed to set IPv6 mtu to %d on interface '%s'\n", static_cast<int>(*mtu),
                               iface.name.c_str());
        }
    }
}

void interface_limit_ipv6_mtu_of_shares(const interface& uplink) {
    const auto is_from_uplink = [&](const prefix_share& share) { return share.source->owner == uplink.name; };
    for (const interface& iface : uplink.registry.view()) {
        // One share from the uplink is enough to select an interface, whose other upstreams are
        // then compared as well.
        if (std::ranges::any_of(uplink.registry.prefixes.shares_of(iface.name), is_from_uplink))
            interface_limit_ipv6_mtu(iface);
    }
}

} // namespace vx::netmgr
