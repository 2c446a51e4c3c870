// The built-in device types, for the registry.
#pragma once

#include "netmgr/device/device.h"

namespace vx::netmgr {

template <typename Device>
[[nodiscard]] device_type device_type_of(std::string name, const uci_param_schema* schema,
                                         std::string name_prefix = {}) {
    const auto create = [](const device_origin& origin) -> std::unique_ptr<device> {
        return std::make_unique<Device>(origin);
    };
    return {std::move(name), schema, create, std::move(name_prefix)};
}

[[nodiscard]] device_type alias_device_type();
[[nodiscard]] device_type implicit_vlan_device_type();
[[nodiscard]] device_type vlan_8021q_device_type();
[[nodiscard]] device_type vlan_8021ad_device_type();
[[nodiscard]] device_type macvlan_device_type();
[[nodiscard]] device_type veth_device_type();
[[nodiscard]] device_type bonding_device_type();
[[nodiscard]] device_type vrf_device_type();
[[nodiscard]] device_type bridge_device_type();
[[nodiscard]] device_type tunnel_device_type();

inline constexpr char alias_mark = '@';

// The alias device of that name, which follows the interface that the rest of the name names.
[[nodiscard]] device* get_alias_device(device_registry& registry, std::string_view name);

} // namespace vx::netmgr
