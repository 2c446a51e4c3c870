/*
 * Loads the "network" configuration and brings the running interfaces in line with it, at start
 * and on reload alike. Devices are read first, then interfaces, then the routes and neighbors that
 * belong to them, then rules and global settings; services can add devices and interfaces over the
 * bus. Every interface is first marked as not configured, and those still so marked after loading
 * are removed. The registry's loading flag is set throughout, and interfaces are started only
 * after it has been cleared.
 */
#include "netmgr/configuration.h"

#include "netmgr/device/config.h"
#include "netmgr/device/settings.h"
#include "netmgr/kernel/sysfs.h"
#include "netmgr/log.h"
#include "netmgr/service_data.h"

namespace vx::netmgr {
namespace {

// Routes that name no interface come and go with this one.
constexpr std::string_view home_of_unbound_routes = "loopback";

// The family of a section whose type is `kind`, or that with a "6".
std::optional<int> family_of(const uci_config_section& section, std::string_view kind) {
    std::string_view rest = section.type;
    // For the kind "route", "route" gives IPv4 and "route6" IPv6, while "router" leaves "r" and is
    // no match.
    if (!consume_prefix(rest, kind) || (!rest.empty() && rest != "6"))
        return std::nullopt;
    return rest.empty() ? AF_INET : AF_INET6;
}

blob_buf to_table(const uci_config_section& section, const uci_param_schema& schema) {
    blob_buf table;
    uci_to_blob(table, section, schema);
    return table;
}

// Collects the section's options in one table: the common ones, those of its protocol if that is
// known and has a schema, and those of the device. The device options are left out when the
// section has a bridge of its own.
void define_interface(interface_registry& interfaces, const uci_config_section& section, bool has_own_bridge) {
    blob_buf config = to_table(section, interface_schema);
    const proto_handler* handler = interfaces.protocols.find(section.find_string("proto").value_or(""));
    if (handler && handler->schema())
        uci_to_blob(config, section, *handler->schema());
    if (!has_own_bridge)
        uci_to_blob(config, section, device_schema);

    interface_update(interfaces, {.name = section.name,
                                  .config = config.head(),
                                  .alias = section.type == "alias",
                                  .device_config = !has_own_bridge});
}

void config_parse_interface(interface_registry& interfaces, device_config_pass& devices,
                            const uci_config_section& section) {
    // Returning without an update leaves the interface marked as not configured, so disabling one
    // that runs removes it at the end of the load.
    if (section.find_string("disabled") == "1")
        return;
    const auto bridge = section.type == "interface" ? devices.create_interface_bridge(section) : std::nullopt;
    if (!bridge) {
        define_interface(interfaces, section, false);
        return;
    }

    // The section is shared and constant, so a copy is changed. Its ifname listed the ports of the
    // bridge; the interface itself must sit on the bridge, so that option is replaced by the
    // bridge's name.
    uci_config_section on_bridge = section;
    on_bridge.options.remove_if([](const uci_config_option& option) { return option.name == "ifname"; });
    on_bridge.options.push_back({.name = "ifname", .values = {*bridge}});
    define_interface(interfaces, on_bridge, true);
}

void load_interfaces(interface_registry& interfaces, device_config_pass& devices, const uci_config_package& network,
                     const std::vector<owned_blob>& from_services) {
    // Dynamic interfaces do not come from the file, so their absence from it must not remove them.
    for (interface& iface : interfaces.view())
        iface.current_config = iface.dynamic;

    // Two passes define every interface before the first alias, however the file mixes them.
    for (const std::string_view type : {"interface", "alias"}) {
        for (const uci_config_section& section : network.sections()) {
            if (section.type == type)
                config_parse_interface(interfaces, devices, section);
        }
    }
    for (const owned_blob& entry : from_services)
        interface_update(interfaces, {.name = blobmsg_name(entry), .config = entry});
}

void load_routes_and_neighbors(interface_registry& interfaces, const uci_config_package& network) {
    // Taken once, so that all routes are parsed against the same moment.
    const moment now = current_moment();
    std::map<std::string, ip_record, std::less<>> records;
    for (const uci_config_section& section : network.sections()) {
        if (const auto family = family_of(section, "route")) {
            if (auto route = parse_route(to_table(section, route_schema).head(), *family, now)) {
                // A route without an interface is filed under "loopback" but marked, so that it is
                // not tied to that device. A neighbor without an interface is dropped below.
                route->entry.no_device = !route->interface;
                records[route->interface.value_or(std::string{home_of_unbound_routes})].add(route->entry);
            }
        } else if (const auto neighbor_family = family_of(section, "neighbor")) {
            const auto neighbor = parse_neighbor(to_table(section, neighbor_schema).head(), *neighbor_family);
            if (neighbor && neighbor->interface)
                records[*neighbor->interface].add(neighbor->entry);
        }
    }

    for (interface& iface : interfaces.view()) {
        // An interface with no entries left gets an empty record here, which is how routes deleted
        // from the file are taken away. Records that name an unknown interface are never used.
        ip_record& next = records[iface.name];
        // Unchanged interfaces are skipped, so a reload does not disturb their routes.
        if (next.routes == iface.config_ip.routes && next.neighbors == iface.config_ip.neighbors)
            continue;
        iface.config_ip.routes = std::move(next.routes);
        iface.config_ip.neighbors = std::move(next.neighbors);
        interface_ip_install(iface);
    }
}

// Keeps the rules in the order of the file. A section that does not parse is left out without
// stopping the rest.
std::vector<rule_entry> read_rules(const uci_config_package& network) {
    std::vector<rule_entry> rules;
    for (const uci_config_section& section : network.sections()) {
        const auto family = family_of(section, "rule");
        if (auto rule = family ? parse_rule(to_table(section, rule_schema).head(), *family) : std::nullopt)
            rules.push_back(std::move(*rule));
    }
    return rules;
}

void load_globals(interface_registry& interfaces, const uci_config_package& network) {
    const uci_config_section* globals = network.find_section("globals");
    const auto option = [globals](std::string_view name) {
        return globals ? globals->find_string(name) : std::nullopt;
    };

    const auto local = parse_prefix(option("ula_prefix").value_or(""), AF_INET6, 0);
    // A prefix longer than subnet_length could not hold even one subnet. An unusable prefix clears
    // the one in force, so removing the option takes effect on reload.
    const bool usable = local && local->length >= 1 && local->length <= subnet_length;
    interfaces.prefixes.set_local_prefix(usable ? std::optional{local->network()} : std::nullopt);

    // Unlike the prefix, a missing option leaves the kernel's setting as it is; any value other
    // than "1" turns it off.
    if (const auto accept = option("tcp_l3mdev"))
        system_tcp_l3mdev(accept == "1");
    if (const auto accept = option("udp_l3mdev"))
        system_udp_l3mdev(accept == "1");
}

} // namespace

configuration::configuration(interface_registry& interfaces, ubus_connection& bus, std::string directory)
    : interfaces_{interfaces}, bus_{bus}, directory_{std::move(directory)}, rules_{interfaces} {}

bool configuration::config_init_all() {
    uci_session session;
    session.flags.strict = false;
    if (!directory_.empty())
        uci_set_confdir(session, directory_);
    // A failed load returns before anything has been touched, so the running configuration stays
    // in force.
    const auto loaded = uci_load(session, "network");
    if (!loaded) {
        zuvidi_log_message(L_CRIT, "Failed to load network config (%s)\n", uci_get_errorstr(session).c_str());
        return false;
    }
    const uci_config_package& network = **loaded;

    // No interface starts before those that have been deleted are out of its way.
    interfaces_.loading = true;
    device_config_pass devices{interfaces_.devices};
    // Must come before the interfaces, whose sections may ask this same pass to create bridges;
    // for that reason finish waits until they have been read.
    devices.load(network, {fetch_service_data(bus_, "bridge-vlan"), fetch_service_data(bus_, "network-device")});
    load_interfaces(interfaces_, devices, network, fetch_service_data(bus_, "network-interface"));
    load_routes_and_neighbors(interfaces_, network);
    rules_.configure(read_rules(network));
    load_globals(interfaces_, network);
    on_loaded();

    devices.finish();
    // Removal waits until the whole configuration has been read, because only then is it certain
    // that no section or service still defines the interface.
    interfaces_.for_each([](interface& iface) {
        if (!iface.current_config)
            interface_remove(iface);
    });
    interfaces_.prefixes.refresh();
    interfaces_.loading = false;

    // Interfaces without autostart are configured but left for someone else to start.
    interfaces_.for_each([](interface& iface) {
        if (iface.autostart)
            interface_set_up(iface);
    });
    on_started();
    return true;
}

} // namespace vx::netmgr
