// Bridges in the kernel: their attributes, ports and VLANs.
#pragma once

#include "netmgr/kernel/control.h"

namespace vx::netmgr {

struct bridge_config {
    static constexpr uint32_t default_robustness = 2;
    static constexpr uint32_t default_query_interval = 12500;
    static constexpr uint32_t default_query_response_interval = 1000;
    static constexpr uint32_t default_last_member_interval = 100;
    static constexpr uint32_t default_ageing_time = 300;

    // Times in seconds.
    bool stp = false;
    uint32_t forward_delay = 8;
    uint32_t priority = 0x7fff;
    std::optional<uint32_t> ageing_time;
    uint32_t hello_time = 1;
    uint32_t max_age = 10;

    // Intervals in hundredths of a second.
    bool igmp_snooping = false;
    std::optional<bool> multicast_querier; // as igmp_snooping
    std::optional<uint32_t> multicast_router;
    uint32_t hash_max = 512;
    std::optional<uint32_t> robustness;
    std::optional<uint32_t> query_interval;
    std::optional<uint32_t> query_response_interval;
    std::optional<uint32_t> last_member_interval;

    bool vlan_filtering = false;

    // For the daemon itself.
    std::vector<std::string> ports;
    bool bridge_empty = false;
    bool has_vlans = false;
    bool stp_kernel = false;
    std::optional<std::string> stp_proto;
};

[[nodiscard]] netlink_message bridge_message(zstring_view name, const bridge_config& config);

sys_result<> system_bridge_addbr(system_control& kernel, zstring_view name, const bridge_config& config);
sys_result<> system_bridge_delbr(system_control& kernel, zstring_view name);
sys_result<> system_bridge_addif(system_control& kernel, zstring_view bridge, zstring_view port);
sys_result<> system_bridge_delif(system_control& kernel, zstring_view bridge, zstring_view port);

// Makes the kernel ask again whether a program runs the spanning tree.
void system_bridge_restart_stp(std::string_view bridge);

// Those without a value stay as the kernel sets them for a new port.
struct bridge_port_config {
    std::optional<bool> multicast_to_unicast;
    std::optional<bool> hairpin_mode;
    std::optional<bool> proxyarp_wifi;
    std::optional<uint32_t> multicast_router;
    std::optional<bool> multicast_fast_leave;
    std::optional<bool> learning;
    std::optional<bool> unicast_flood;
    std::optional<bool> isolated;
    std::optional<bool> bpdu_filter;
};

void system_bridge_set_port(std::string_view port, const bridge_port_config& config);

struct vlan_flags {
    bool untagged = false;
    bool primary = false; // untagged frames that arrive belong to this VLAN

    bool operator==(const vlan_flags&) const = default;
};

struct vlan_change {
    bool add = false; // also for changing the flags
    uint16_t first = 0;
    uint16_t last = 0;
    vlan_flags flags{};

    bool operator==(const vlan_change&) const = default;
};

enum class vlan_target : uint8_t { port, bridge };

sys_result<> system_bridge_vlan(system_control& kernel, zstring_view ifname, vlan_target target,
                                const vlan_change& change);

} // namespace vx::netmgr
