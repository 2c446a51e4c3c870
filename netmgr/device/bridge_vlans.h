// The VLAN table of a bridge, and what follows from it for each port. Nothing here touches the kernel.
#pragma once

#include "config/schema.h"
#include "netmgr/kernel/bridge.h"

#include <map>
#include <span>
#include <string>
#include <vector>

namespace vx::netmgr {

struct bridge_vlan_port {
    std::string name;
    vlan_flags flags;
};

struct bridge_vlan {
    std::string bridge;
    uint32_t id = 0;
    bool local = true; // the bridge itself is a member
    std::vector<bridge_vlan_port> ports;
    std::vector<std::string> aliases;
};

extern const uci_param_schema bridge_vlan_schema;

// Nothing without a bridge or a valid id.
[[nodiscard]] std::optional<bridge_vlan> parse_bridge_vlan(blob_attr table);

// A port as the status shows it: "lan1", "lan1:t", "lan1:*" or "lan1:t*".
[[nodiscard]] std::string format_vlan_port(std::string_view name, vlan_flags flags);

// The VLANs of one port, or of the bridge itself. At most one is primary.
class vlan_membership {
public:
    // What the kernel gives a new port.
    [[nodiscard]] static vlan_membership kernel_default();

    // The port's entries of the table. Where none is primary the first untagged one is, or else the port would drop
    // the untagged answers to the untagged frames that it sends.
    void add_port_entries(std::span<const bridge_vlan> table, std::string_view port);
    void add_local_entries(std::span<const bridge_vlan> table, std::string_view bridge);
    // Each is "N" or "N-M", tagged unless ":u" or ":*" follows. Bad ones are skipped.
    void add_ranges(std::span<const std::string> entries);

    [[nodiscard]] std::optional<vlan_flags> find(uint32_t id) const;

    // The fewest requests that turn this membership into `wanted`, removals first.
    [[nodiscard]] std::vector<vlan_change> changes_to(const vlan_membership& wanted) const;

private:
    void add(uint32_t id, vlan_flags flags);

    std::map<uint16_t, bool> untagged_; // by id
    std::optional<uint16_t> primary_;
};

} // namespace vx::netmgr
