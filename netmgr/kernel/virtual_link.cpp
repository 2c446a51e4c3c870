#include "netmgr/kernel/virtual_link.h"

#include "netmgr/log.h"

#include <linux/rtnetlink.h>
#include <linux/veth.h>

namespace vx::netmgr {
namespace {

void put_qos_mappings(netlink_message& request, uint16_t type, std::span<const qos_mapping> mappings) {
    if (mappings.empty())
        return;
    const auto list = request.nest(type);
    for (const auto& [from, to] : mappings)
        request.put_bytes(IFLA_VLAN_QOS_MAPPING, object_bytes(ifla_vlan_qos_mapping{from, to}));
}

} // namespace

sys_result<> system_vlandev_add(system_control& kernel, zstring_view name, lower_link base, const vlan_config& config) {
    const auto result = kernel.request(new_link_message({name, "vlan", base.ifindex}, [&](netlink_message& request) {
        request.put_u16(IFLA_VLAN_ID, config.id);
        request.put_be16(IFLA_VLAN_PROTOCOL, config.protocol);
        put_qos_mappings(request, IFLA_VLAN_INGRESS_QOS, config.ingress);
        put_qos_mappings(request, IFLA_VLAN_EGRESS_QOS, config.egress);
    }));
    if (!result) {
        ZUVIDI_TRACE(SYSTEM, "Error adding vlandev '%s' over '%s': %d", name.c_str(), base.ifname.c_str(),
                     -result.error());
    }
    return result;
}

sys_result<> system_macvlan_add(system_control& kernel, zstring_view name, lower_link base,
                                const macvlan_config& config) {
    const new_link link{name, "macvlan", base.ifindex, config.macaddr};
    const auto result = kernel.request(new_link_message(link, [&](netlink_message& request) {
        if (config.mode)
            request.put_u32(IFLA_MACVLAN_MODE, *config.mode);
    }));
    if (!result) {
        ZUVIDI_TRACE(SYSTEM, "Error adding macvlan '%s' over '%s': %d", name.c_str(), base.ifname.c_str(),
                     -result.error());
    }
    return result;
}

sys_result<> system_veth_add(system_control& kernel, zstring_view name, const veth_config& config) {
    const new_link link{.name = name, .kind = "veth", .mac = config.macaddr};
    const auto result = kernel.request(new_link_message(link, [&](netlink_message& request) {
        const auto peer = request.nest(VETH_INFO_PEER);
        request.append(object_bytes(ifinfomsg{}));
        if (config.peer_name)
            request.put_string(IFLA_IFNAME, *config.peer_name);
        if (config.peer_macaddr)
            request.put_bytes(IFLA_ADDRESS, config.peer_macaddr->bytes);
    }));
    if (!result && config.peer_name) {
        ZUVIDI_TRACE(SYSTEM, "Error adding veth '%s' with peer '%s': %d", name.c_str(), config.peer_name->c_str(),
                     -result.error());
    } else if (!result) {
        ZUVIDI_TRACE(SYSTEM, "Error adding veth '%s': %d", name.c_str(), -result.error());
    }
    return result;
}

sys_result<> system_vrf_add(system_control& kernel, zstring_view name, uint32_t table) {
    const auto result = kernel.request(
        new_link_message({name, "vrf"}, [&](netlink_message& request) { request.put_u32(IFLA_VRF_TABLE, table); }));
    if (!result)
        ZUVIDI_TRACE(SYSTEM, "Error adding vrf '%s': %d", name.c_str(), -result.error());
    return result;
}

} // namespace vx::netmgr
