// What a device's driver lets one choose: link modes, flow control, offloads and power saving.
#pragma once

#include "core/blob.h"
#include "netmgr/kernel/control.h"

#include <bitset>

namespace vx::netmgr {

struct ethtool_link {
    using mode_set = std::bitset<256>; // by ETHTOOL_LINK_MODE_*_BIT

    uint32_t speed = 0; // Mbit/s
    bool full_duplex = false;
    bool autoneg = false;
    mode_set supported{};
    mode_set advertising{};
    mode_set partner{};
};

// The options of a device that bear on its link.
struct link_wishes {
    std::optional<uint32_t> speed{};
    std::optional<bool> duplex{}; // full
    std::optional<bool> autoneg{};
    std::optional<bool> pause{};
    std::optional<bool> asym_pause{};

    bool operator==(const link_wishes&) const = default;
};

// The link with the wishes granted, as far as it supports them.
[[nodiscard]] ethtool_link negotiate_as_wished(ethtool_link link, const link_wishes& wishes);

[[nodiscard]] std::optional<ethtool_link> ethtool_get_link(system_control& kernel, std::string_view ifname);
sys_result<> ethtool_set_link(system_control& kernel, std::string_view ifname, const ethtool_link& link);

enum class ethtool_switch : uint8_t { rx_pause, tx_pause, gro, eee };

[[nodiscard]] std::optional<bool> ethtool_get(system_control& kernel, std::string_view ifname, ethtool_switch which);
sys_result<> ethtool_set(system_control& kernel, std::string_view ifname, ethtool_switch which, bool on);

struct ethtool_pause {
    bool autoneg = false;
    bool rx = false;
    bool tx = false;
};

// The status members from "link-advertising" to "flow-control".
void dump_link_modes(const ethtool_link& link, const std::optional<ethtool_pause>& pause, blob_buf& buf);
// The same for a device, and "hw-tc-offload".
void ethtool_dump(system_control& kernel, std::string_view ifname, blob_buf& buf);

} // namespace vx::netmgr
