// Bonds in the kernel, which are made and set up through sysfs.
#pragma once

#include "netmgr/kernel/control.h"

#include <vector>

namespace vx::netmgr {

// In the kernel's order.
enum class bonding_policy : uint8_t {
    balance_rr,
    active_backup,
    balance_xor,
    broadcast,
    lacp,
    balance_tlb,
    balance_alb
};

[[nodiscard]] std::optional<bonding_policy> parse_bonding_policy(std::string_view name);

// What has no value is left to the kernel, whose defaults depend on the policy.
struct bonding_config {
    std::vector<std::string> ports;
    bonding_policy policy = bonding_policy::balance_rr;
    std::optional<std::string> xmit_hash_policy;
    bool all_ports_active = false;

    std::optional<uint32_t> min_links;
    std::optional<std::string> ad_actor_system;
    uint32_t ad_actor_sys_prio = 65535;
    std::optional<std::string> ad_select;
    std::optional<std::string> lacp_rate;

    uint32_t packets_per_port = 1;
    std::optional<uint32_t> lp_interval;
    std::optional<bool> dynamic_lb;
    uint32_t resend_igmp = 1;
    uint32_t num_peer_notif = 1;

    std::string primary;
    std::optional<std::string> primary_reselect;
    std::optional<std::string> failover_mac;

    std::string monitor_mode; // "arp", or else the link is watched
    std::optional<uint32_t> monitor_interval;
    std::vector<std::string> arp_target;
    bool arp_all_targets = false;
    std::optional<std::string> arp_validate;
    std::optional<bool> use_carrier;
    std::optional<uint32_t> updelay;
    std::optional<uint32_t> downdelay;
};

struct bonding_setting {
    std::string_view file; // in the bond's directory "bonding"
    std::string value;
};

// What is written to a new bond, in order.
[[nodiscard]] std::vector<bonding_setting> bonding_settings(const bonding_config& config);

sys_result<> system_bonding_add(system_control& kernel, zstring_view name, const bonding_config& config);
void system_bonding_del(std::string_view name);

// The kernel takes only a port that is down, brings it up, and leaves it down when it lets it go.
sys_result<> system_bonding_add_port(system_control& kernel, std::string_view bond, zstring_view port, bool primary);
void system_bonding_del_port(std::string_view bond, std::string_view port);

} // namespace vx::netmgr
