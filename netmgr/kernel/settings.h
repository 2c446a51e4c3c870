// The settings that any device can have. One without a value is left as the kernel has it.
#pragma once

#include "core/address.h"
#include "core/blob.h"
#include "netmgr/kernel/control.h"
#include "netmgr/kernel/ethtool.h"

namespace vx::netmgr {

struct device_settings {
    std::optional<uint32_t> mtu;
    std::optional<uint32_t> mtu6;
    std::optional<mac_address> macaddr;
    std::optional<uint32_t> txqueuelen;
    std::optional<bool> promisc;
    std::optional<bool> multicast;
    std::optional<std::string> conduit; // a switch port's way to the CPU

    std::optional<bool> ipv6;
    std::optional<bool> ip6segmentrouting;
    std::optional<uint32_t> rpfilter;
    std::optional<bool> acceptlocal;
    std::optional<uint32_t> igmpversion;
    std::optional<uint32_t> mldversion;
    std::optional<uint32_t> neigh4reachabletime;
    std::optional<uint32_t> neigh6reachabletime;
    std::optional<uint32_t> neigh4gcstaletime;
    std::optional<uint32_t> neigh6gcstaletime;
    std::optional<int32_t> neigh4locktime;
    std::optional<uint32_t> dadtransmits;
    std::optional<bool> sendredirects;
    std::optional<bool> drop_v4_unicast_in_l2_multicast;
    std::optional<bool> drop_v6_unicast_in_l2_multicast;
    std::optional<bool> drop_gratuitous_arp;
    std::optional<bool> drop_unsolicited_na;
    std::optional<bool> arp_accept;

    std::optional<uint32_t> speed;
    std::optional<bool> duplex;
    std::optional<bool> autoneg;
    std::optional<bool> pause;
    std::optional<bool> asym_pause;
    std::optional<bool> rxpause;
    std::optional<bool> txpause;
    std::optional<bool> gro;
    std::optional<bool> eee;

    // As a port of a bridge.
    std::optional<bool> multicast_to_unicast;
    std::optional<uint32_t> multicast_router;
    std::optional<bool> multicast_fast_leave;
    std::optional<bool> learning;
    std::optional<bool> unicast_flood;
    std::optional<bool> isolate;

    // For the daemon itself.
    bool enabled = true;
    std::optional<bool> auth; // the link counts only once the port is authorised
    std::vector<std::string> auth_vlan;
    std::vector<std::string> vlan; // further tagged VLANs, each "N" or "N-M"
    owned_blob tags;

    bool operator==(const device_settings&) const = default;
};

// What the kernel had where system_if_apply_settings has changed something.
struct saved_settings {
    device_settings values;
    std::optional<ethtool_link> link;
};

// Applies all but the bridge port settings. What the kernel refuses is skipped, and not saved.
[[nodiscard]] saved_settings system_if_apply_settings(system_control& kernel, zstring_view ifname,
                                                      const device_settings& settings);
void system_if_restore_settings(system_control& kernel, zstring_view ifname, const saved_settings& saved);

// `settings` with the kernel's present value wherever it has one.
[[nodiscard]] device_settings system_if_get_settings(system_control& kernel, zstring_view ifname,
                                                     device_settings settings = {});

} // namespace vx::netmgr
