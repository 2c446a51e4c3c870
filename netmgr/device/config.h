// The devices' share of a configuration pass:
//
//     device_config_pass pass{registry};
//     pass.load(network, {fetch_service_data(bus, "bridge-vlan"), fetch_service_data(bus, "network-device")});
//     ... the interfaces, with pass.create_interface_bridge(section) ...
//     pass.finish();
//
// A device that must restart is absent from its section being read until finish().
#pragma once

#include "config/tree.h"
#include "netmgr/device/bridge_vlans.h"
#include "netmgr/device/registry.h"

namespace vx::netmgr {

// Named tables of options, as fetch_service_data gives them.
struct service_devices {
    std::vector<owned_blob> bridge_vlans;
    std::vector<owned_blob> devices;
};

class device_config_pass : pinned {
public:
    // Also reads the defaults for devices from the board's description.
    explicit device_config_pass(device_registry& registry, zstring_view board_file = "/etc/board.json");

    // The "bridge-vlan" and "device" sections, and their like from services.
    void load(const uci_config_package& network, const service_devices& services = {});

    // For an "interface" section whose "type" is one with ports: creates that device from the section and returns its
    // name, which the interface then takes as its device. Nothing for any other section.
    std::optional<std::string> create_interface_bridge(const uci_config_section& section);

    // Undoes what is no longer configured, and lets new and changed devices come to life.
    void finish();

private:
    void queue_vlan(blob_attr table);
    void load_devices(const uci_config_package& network, const service_devices& services, bool with_ports);
    [[nodiscard]] const device_type& type_named(std::string_view name) const;
    device* define(std::string_view name, const device_type& type, blob_attr config);
    device* define_master(std::string_view name, const device_type& type, blob_attr config);

    device_registry& registry_;
    std::vector<bridge_vlan> vlans_;
};

} // namespace vx::netmgr
