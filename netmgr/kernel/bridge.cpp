/*
 * Manages bridges, their ports and their VLANs by three ways into the kernel: netlink messages to
 * create a bridge and to change VLANs, ioctls to move ports in and out, and sysfs for port options
 * and for restarting STP. bridge_message only builds the request for a new bridge, and
 * system_bridge_addbr sends it. The files for port options exist only while a device belongs to a
 * bridge, so system_bridge_set_port has to come after system_bridge_addif.
 */
#include "netmgr/kernel/bridge.h"

#include "netmgr/kernel/link.h"
#include "netmgr/kernel/sysfs.h"
#include "netmgr/log.h"

#include <linux/if_bridge.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>

namespace vx::netmgr {
namespace {

// The kernel takes a bridge's times in hundredths of a second, so a forward delay of 15 seconds is
// sent as 1500. The multicast intervals are sent unscaled and must be in that unit already.
constexpr uint32_t ticks_per_second = 100;

// Whichever of the three basic values is given, the intervals that follow from them (RFC 2236, 8) must fit.
void put_multicast_timers(netlink_message& request, const bridge_config& config) {
    // Both counts say how often a query is repeated in case some are lost, which is what the
    // robustness stands for.
    if (config.robustness) {
        request.put_u32(IFLA_BR_MCAST_LAST_MEMBER_CNT, *config.robustness);
        request.put_u32(IFLA_BR_MCAST_STARTUP_QUERY_CNT, *config.robustness);
    }
    if (config.query_interval)
        request.put_u64(IFLA_BR_MCAST_QUERY_INTVL, *config.query_interval);
    if (config.query_response_interval)
        request.put_u64(IFLA_BR_MCAST_QUERY_RESPONSE_INTVL, *config.query_response_interval);
    if (config.last_member_interval)
        request.put_u64(IFLA_BR_MCAST_LAST_MEMBER_INTVL, *config.last_member_interval);

    if (config.robustness || config.query_interval || config.query_response_interval) {
        // The defaults serve only the sums below and are not sent themselves. The results fit only
        // if they equal the values that the kernel uses when it is told nothing.
        const uint64_t robustness = config.robustness.value_or(config.default_robustness);
        const uint64_t query = config.query_interval.value_or(config.default_query_interval);
        const uint64_t response = config.query_response_interval.value_or(config.default_query_response_interval);
        // Robustness 2, query interval 12500 and response interval 1000 give a membership interval
        // of 26000. The querier interval counts only half the response and comes to 25500.
        const uint64_t membership = robustness * query + response;
        request.put_u64(IFLA_BR_MCAST_MEMBERSHIP_INTVL, membership);
        request.put_u64(IFLA_BR_MCAST_QUERIER_INTVL, membership - response / 2);
    }
    // A query interval of 12500 gives 3125. If none is configured, the kernel keeps its own
    // startup interval.
    if (config.query_interval)
        request.put_u64(IFLA_BR_MCAST_STARTUP_QUERY_INTVL, *config.query_interval / 4);
}

sys_result<> port_ioctl(system_control& kernel, unsigned long command, zstring_view bridge, zstring_view port) {
    ifreq request{};
    // The ioctl is addressed to the bridge by name and carries the port by index.
    request.ifr_ifindex = system_if_resolve(kernel, port);
    return kernel.device_ioctl(command, bridge, request);
}

void put_vlan(netlink_message& request, uint16_t id, unsigned flags) {
    // The structure holds the flags before the VLAN id, the reverse of the parameters here.
    request.put_bytes(IFLA_BRIDGE_VLAN_INFO, object_bytes(bridge_vlan_info{static_cast<uint16_t>(flags), id}));
}

void put_vlan_change(netlink_message& request, vlan_target target, const vlan_change& change) {
    // The variable looks idle but holds the attribute open: the flags and VLAN entries put during
    // its lifetime belong inside it.
    const auto spec = request.nest(IFLA_AF_SPEC);
    // SELF means the VLANs of the bridge device itself, MASTER those that the bridge above keeps
    // for this port.
    request.put_u16(IFLA_BRIDGE_FLAGS, target == vlan_target::bridge ? BRIDGE_FLAGS_SELF : BRIDGE_FLAGS_MASTER);

    const unsigned flags =
        (change.flags.untagged ? BRIDGE_VLAN_INFO_UNTAGGED : 0) | (change.flags.primary ? BRIDGE_VLAN_INFO_PVID : 0);
    if (change.first == change.last) {
        put_vlan(request, change.first, flags);
    } else {
        // VLANs 10 to 20 are sent as two entries, 10 marked as the beginning and 20 as the end, in
        // this order. The first id must not be larger than the last.
        put_vlan(request, change.first, flags | BRIDGE_VLAN_INFO_RANGE_BEGIN);
        put_vlan(request, change.last, flags | BRIDGE_VLAN_INFO_RANGE_END);
    }
}

} // namespace

netlink_message bridge_message(zstring_view name, const bridge_config& config) {
    return new_link_message({name, "bridge"}, [&](netlink_message& request) {
        request.put_u32(IFLA_BR_STP_STATE, config.stp);
        request.put_u32(IFLA_BR_FORWARD_DELAY, config.forward_delay * ticks_per_second);
        request.put_u8(IFLA_BR_MCAST_SNOOPING, config.igmp_snooping);
        // Unless configured otherwise, the bridge sends queries exactly when it snoops, because
        // snooping loses track of group members if nobody asks for them.
        request.put_u8(IFLA_BR_MCAST_QUERIER, config.multicast_querier.value_or(config.igmp_snooping));
        request.put_u32(IFLA_BR_MCAST_HASH_MAX, config.hash_max);
        if (config.multicast_router)
            request.put_u8(IFLA_BR_MCAST_ROUTER, static_cast<uint8_t>(*config.multicast_router));
        put_multicast_timers(request, config);
        if (config.vlan_filtering) // a kernel without it refuses even "off"
            request.put_u8(IFLA_BR_VLAN_FILTERING, 1);
        // The attribute has 16 bits, so the priority must lie between 0 and 65535 to survive the
        // cast.
        request.put_u16(IFLA_BR_PRIORITY, static_cast<uint16_t>(config.priority));
        request.put_u32(IFLA_BR_HELLO_TIME, config.hello_time * ticks_per_second);
        request.put_u32(IFLA_BR_MAX_AGE, config.max_age * ticks_per_second);
        // Without a configured time the attribute is left out, and a new bridge keeps the kernel's
        // ageing time.
        if (config.ageing_time)
            request.put_u32(IFLA_BR_AGEING_TIME, *config.ageing_time * ticks_per_second);
    });
}

sys_result<> system_bridge_addbr(system_control& kernel, zstring_view name, const bridge_config& config) {
    ZUVIDI_TRACE(SYSTEM, "system_bridge_addbr(%s)", name.c_str());
    const auto result = kernel.request(bridge_message(name, config));
    if (!result)
        ZUVIDI_TRACE(SYSTEM, "Error adding bridge '%s': %d", name.c_str(), -result.error());
    return result;
}

sys_result<> system_bridge_delbr(system_control& kernel, zstring_view name) {
    ZUVIDI_TRACE(SYSTEM, "system_bridge_delbr(%s)", name.c_str());
    return system_link_del(kernel, name);
}

sys_result<> system_bridge_addif(system_control& kernel, zstring_view bridge, zstring_view port) {
    ZUVIDI_TRACE(SYSTEM, "system_bridge_addif(%s, %s)", bridge.c_str(), port.c_str());
    const auto result = port_ioctl(kernel, SIOCBRADDIF, bridge, port);
    // The kernel answers EBUSY for a port that already belongs to a bridge. If that is this
    // bridge, the aim is met and the call succeeds, so adding a port twice does no harm; with
    // another master the error is returned. The port's state is looked up only after EBUSY.
    const bool is_member = result || (result.error() == EBUSY &&
                                      system_if_state(kernel, port).master == system_if_resolve(kernel, bridge));
    return is_member ? sys_result<>{} : result;
}

sys_result<> system_bridge_delif(system_control& kernel, zstring_view bridge, zstring_view port) {
    ZUVIDI_TRACE(SYSTEM, "system_bridge_delif(%s, %s)", bridge.c_str(), port.c_str());
    return port_ioctl(kernel, SIOCBRDELIF, bridge, port);
}

void system_bridge_restart_stp(std::string_view bridge) {
    // Writing 0 and then 1 makes the bridge start STP afresh. It ends up switched on whatever it
    // was before, so this is only for a bridge that is meant to run STP.
    for (const bool on : {false, true})
        write_number_setting(sysfs_path(bridge, "bridge/stp_state"), on);
}

void system_bridge_set_port(std::string_view port, const bridge_port_config& config) {
    const auto write = [&](const char* file, std::optional<int64_t> value) {
        // An option without a value writes nothing, and the port keeps its present setting.
        if (value)
            write_number_setting(sysfs_path(port, concat("brport/", file)), *value);
    };
    write("multicast_to_unicast", config.multicast_to_unicast);
    write("hairpin_mode", config.hairpin_mode);
    write("proxyarp_wifi", config.proxyarp_wifi);
    write("multicast_router", config.multicast_router);
    write("multicast_fast_leave", config.multicast_fast_leave);
    write("learning", config.learning);
    write("unicast_flood", config.unicast_flood);
    write("isolated", config.isolated);
    write("bpdu_filter", config.bpdu_filter);
}

sys_result<> system_bridge_vlan(system_control& kernel, zstring_view ifname, vlan_target target,
                                const vlan_change& change) {
    // For a single VLAN vid_end is shown as -1.
    ZUVIDI_TRACE(SYSTEM, "system_bridge_vlan(%s, %s, %s, vid=%d, vid_end=%d, pvid=%d, untag=%d)", ifname.c_str(),
                 change.add ? "add" : "remove", target == vlan_target::bridge ? "self" : "master", change.first,
                 change.last > change.first ? change.last : -1, change.flags.primary, change.flags.untagged);

    ifinfomsg header{};
    header.ifi_family = AF_BRIDGE;
    header.ifi_index = system_if_resolve(kernel, ifname);
    // With the family AF_BRIDGE, RTM_DELLINK removes the VLANs listed in the message and not the
    // device, so the header's family must stay as set above.
    const uint16_t type = change.add ? RTM_SETLINK : RTM_DELLINK;
    netlink_message request{type, 0, header};
    put_vlan_change(request, target, change);
    return kernel.request(std::move(request));
}

} // namespace vx::netmgr
