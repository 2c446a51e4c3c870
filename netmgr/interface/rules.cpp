/*
 * Keeps the configured rules as a list and derives from it the set that belongs in the kernel.
 * Each configuration, and each event of an interface that a rule names, builds the whole plan anew
 * and hands it to `installed_`, so nothing is tracked rule by rule.
 */
#include "netmgr/interface/rules.h"

namespace vx::netmgr {
namespace {

void reset_to_default_rules(system_control& kernel) {
    constexpr uint32_t main_priority = 32766;
    constexpr uint32_t default_priority = 32767;

    system_flush_iprules(kernel);
    for (const int family : {AF_INET, AF_INET6}) {
        (void)system_add_iprule(kernel, {.family = family, .priority = 0, .table = RT_TABLE_LOCAL});
        (void)system_add_iprule(kernel, {.family = family, .priority = main_priority, .table = RT_TABLE_MAIN});
    }
    (void)system_add_iprule(kernel, {.family = AF_INET, .priority = default_priority, .table = RT_TABLE_DEFAULT});
}

} // namespace

policy_rules::policy_rules(interface_registry& interfaces) : interfaces_{interfaces}, installed_{interfaces.kernel} {
    interfaces.listeners.push_back(listener_);
}

void policy_rules::configure(std::vector<rule_entry> rules) {
    if (!std::exchange(taken_over_, true))
        reset_to_default_rules(interfaces_.kernel);

    uint32_t ipv4_count = 0;
    uint32_t ipv6_count = 0;
    for (rule_entry& entry : rules) {
        // The count goes on for a rule that has its own priority: three IPv4 rules of which the
        // second says 100 get 1, 100 and 3. The numbers are stored in the list, so they stay the
        // same while other rules are left out.
        const uint32_t order = ++(entry.rule.family == AF_INET ? ipv4_count : ipv6_count);
        entry.rule.priority = entry.rule.priority.value_or(order);
    }
    rules_ = std::move(rules);
    install();
}

void policy_rules::install() {
    ip_plan plan;
    for (const rule_entry& entry : rules_) {
        // A copy, because find_device writes the current device names into it and the stored rule
        // must stay as configured.
        kernel_rule rule = entry.rule;
        if (find_device(rule.in_device, entry.in_interface) && find_device(rule.out_device, entry.out_interface))
            plan.add(rule);
    }
    installed_.apply(std::move(plan));
}

// The kind of event does not matter: install looks at the state the interfaces have now.
void policy_rules::on_event(interface& source, interface_event /*event*/) {
    const auto names_it = [&](const rule_entry& entry) {
        return entry.in_interface == source.name || entry.out_interface == source.name;
    };
    if (std::ranges::any_of(rules_, names_it))
        install();
}

// False when an interface is named and has no device to offer.
bool policy_rules::find_device(std::string& device_name, const std::string& interface_name) const {
    // No interface is named, so a device name given in the rule itself stays.
    if (interface_name.empty())
        return true;
    const interface* iface = interfaces_.find(interface_name);
    if (!iface || !iface->is_up() || !iface->l3_dev.dev)
        return false;
    device_name = iface->l3_dev.dev->ifname;
    return true;
}

} // namespace vx::netmgr
