/*
 * Creates and removes bonds, moves ports in and out of them and writes their options as text to
 * sysfs. bonding_settings turns a configuration into an ordered list of files and values, leaving
 * out options that do not apply to the policy or the way of monitoring; system_bonding_add creates
 * the bond and then writes that list. The primary port is not in the list, since
 * system_bonding_add_port writes it once that port has joined.
 */
#include "netmgr/kernel/bonding.h"

#include "core/files.h"
#include "netmgr/kernel/link.h"
#include "netmgr/kernel/sysfs.h"
#include "netmgr/log.h"

namespace vx::netmgr {
namespace {

constexpr zstring_view masters_file = "/sys/class/net/bonding_masters";

// The index is the value of bonding_policy, for parsing as well as for writing, so both lists must
// keep the same order: "802.3ad" is entry 4, and so is lacp.
constexpr std::string_view policy_names[] = {"balance-rr", "active-backup", "balance-xor", "broadcast",
                                             "802.3ad",    "balance-tlb",   "balance-alb"};

class setting_list {
public:
    void add(std::string_view file, std::optional<std::string> text) {
        if (text)
            settings.push_back({file, std::move(*text)});
    }
    // Flags and unsigned numbers arrive here as well: true is written as "1", and an empty
    // optional stays empty through the conversion and adds nothing.
    void add(std::string_view file, std::optional<int64_t> number) {
        if (number)
            add(file, std::to_string(*number));
    }

    std::vector<bonding_setting> settings;
};

// The kernel refuses several of these options under other policies, so each is listed only where
// it applies.
void add_balancing(setting_list& list, const bonding_config& config) {
    using enum bonding_policy;
    const bonding_policy policy = config.policy;

    if (policy == balance_xor || policy == lacp || policy == balance_tlb)
        list.add("xmit_hash_policy", config.xmit_hash_policy);
    if (policy == lacp) {
        list.add("ad_actor_system", config.ad_actor_system);
        list.add("ad_actor_sys_prio", config.ad_actor_sys_prio);
        list.add("ad_select", config.ad_select);
        list.add("lacp_rate", config.lacp_rate);
        list.add("min_links", config.min_links);
    }
    if (policy == balance_rr)
        list.add("packets_per_slave", config.packets_per_port);
    if (policy == balance_tlb || policy == balance_alb)
        list.add("lp_interval", config.lp_interval);
    if (policy == balance_tlb)
        list.add("tlb_dynamic_lb", config.dynamic_lb);
}

void add_monitoring(setting_list& list, const bonding_config& config) {
    const bool by_arp = config.monitor_mode == "arp";

    // The interval goes to one monitor or the other, since the kernel does not run both on one
    // bond.
    list.add(by_arp ? "arp_interval" : "miimon", config.monitor_interval);
    // The plus sign adds a single target to those the bond has, so each needs a write of its own.
    for (const std::string& target : config.arp_target)
        list.add("arp_ip_target", "+" + target);
    list.add("arp_all_targets", config.arp_all_targets);
    // Relies on the order of the enum: this takes in balance_rr to broadcast and leaves out lacp,
    // balance_tlb and balance_alb, which do not work with ARP monitoring.
    if (config.policy <= bonding_policy::broadcast)
        list.add("arp_validate", config.arp_validate);
    list.add("use_carrier", config.use_carrier);
    // An empty optional compares less than 0, so an unset interval skips the delays just as a zero
    // does. The kernel accepts them only while MII monitoring is on, so they must follow miimon.
    if (!by_arp && config.monitor_interval > 0U) {
        list.add("updelay", config.updelay);
        list.add("downdelay", config.downdelay);
    }
}

// The file exists only once the driver is loaded, which a netlink request for its kind brings about.
sys_result<> create_bond(system_control& kernel, zstring_view name) {
    if (path_exists(masters_file))
        return write_setting(masters_file, concat("+", name));
    return kernel.request(new_link_message({name, "bond"}, [](netlink_message&) {}));
}

sys_result<> write_bond_file(std::string_view bond, std::string_view file, const std::string& value) {
    const std::string path = sysfs_path(bond, concat("bonding/", file));
    const auto result = write_setting(path, value);
    if (!result)
        ZUVIDI_TRACE(SYSTEM, "Error writing '%s' to %s: %d", value.c_str(), path.c_str(), -result.error());
    return result;
}

} // namespace

std::optional<bonding_policy> parse_bonding_policy(std::string_view name) {
    const auto* found = std::ranges::find(policy_names, name);
    if (found == std::end(policy_names))
        return std::nullopt;
    return static_cast<bonding_policy>(found - policy_names);
}

std::vector<bonding_setting> bonding_settings(const bonding_config& config) {
    setting_list list;
    // The mode goes first because the kernel checks many of the later options against it.
    list.add("mode", std::string{policy_names[std::to_underlying(config.policy)]});
    list.add("all_slaves_active", config.all_ports_active);
    add_balancing(list, config);
    list.add("resend_igmp", config.resend_igmp);
    list.add("num_grat_arp", config.num_peer_notif);
    list.add("primary_reselect", config.primary_reselect);
    list.add("fail_over_mac", config.failover_mac);
    add_monitoring(list, config);
    // A member of a local object is not moved by a plain return, so without std::move the vector
    // would be copied.
    return std::move(list.settings);
}

sys_result<> system_bonding_add(system_control& kernel, zstring_view name, const bonding_config& config) {
    if (const auto created = create_bond(kernel, name); !created) {
        ZUVIDI_TRACE(SYSTEM, "Error adding bond '%s': %d", name.c_str(), -created.error());
        return created;
    }
    // A setting that the kernel refuses is only traced. The bond exists by now, the remaining
    // settings are still written, and the call reports success.
    for (const auto& [file, value] : bonding_settings(config))
        write_bond_file(name, file, value);
    return {};
}

void system_bonding_del(std::string_view name) {
    write_setting(masters_file, concat("-", name));
}

sys_result<> system_bonding_add_port(system_control& kernel, std::string_view bond, zstring_view port, bool primary) {
    system_if_down(kernel, port);
    const auto result = write_bond_file(bond, "slaves", concat("+", port));
    // Only a port that has joined is made primary. If this second write fails, the port stays in
    // the bond and the result is still that of joining.
    if (result && primary)
        write_bond_file(bond, "primary", std::string{port});
    return result;
}

void system_bonding_del_port(std::string_view bond, std::string_view port) {
    write_bond_file(bond, "slaves", concat("-", port));
}

} // namespace vx::netmgr
