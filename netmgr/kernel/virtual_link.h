// Creating VLAN, macvlan, veth and VRF devices. Refusals are traced here; system_link_del deletes them all.
#pragma once

#include "netmgr/kernel/link.h"

#include <linux/if_ether.h>
#include <vector>

namespace vx::netmgr {

// A device that another stands on.
struct lower_link {
    zstring_view ifname;
    int ifindex = 0;
};

struct qos_mapping {
    uint32_t from = 0;
    uint32_t to = 0;
};

struct vlan_config {
    uint16_t protocol = ETH_P_8021Q;
    uint16_t id = 0;
    std::vector<qos_mapping> ingress{}; // from the frame's priority to the packet's
    std::vector<qos_mapping> egress{};  // and back
};

struct macvlan_config {
    std::optional<uint32_t> mode; // MACVLAN_MODE_*
    std::optional<mac_address> macaddr;
};

struct veth_config {
    std::optional<mac_address> macaddr;
    std::optional<std::string> peer_name;
    std::optional<mac_address> peer_macaddr;
};

sys_result<> system_vlandev_add(system_control& kernel, zstring_view name, lower_link base, const vlan_config& config);
sys_result<> system_macvlan_add(system_control& kernel, zstring_view name, lower_link base,
                                const macvlan_config& config);
sys_result<> system_veth_add(system_control& kernel, zstring_view name, const veth_config& config);
sys_result<> system_vrf_add(system_control& kernel, zstring_view name, uint32_t table);

} // namespace vx::netmgr
