// What every network device has in the kernel, whatever its kind.
#pragma once

#include "core/address.h"
#include "core/blob.h"
#include "netmgr/kernel/control.h"

namespace vx::netmgr {

inline constexpr size_t max_ifname_length = IFNAMSIZ - 1;

// Whether the kernel would take it as a device's name, which also makes it safe in a path.
[[nodiscard]] bool is_valid_ifname(std::string_view name);

// 0 when there is no such device.
[[nodiscard]] int system_if_resolve(system_control& kernel, std::string_view ifname);
// All zero when there is no such device.
[[nodiscard]] link_state system_if_state(system_control& kernel, zstring_view ifname);
// Nothing for a device without an Ethernet address.
[[nodiscard]] std::optional<mac_address> system_if_mac(system_control& kernel, std::string_view ifname);
[[nodiscard]] bool system_if_is_wireless(std::string_view ifname);

sys_result<> system_if_up(system_control& kernel, zstring_view ifname);
sys_result<> system_if_down(system_control& kernel, zstring_view ifname);
// Switches one of the IFF_* flags.
sys_result<> system_if_set_flag(system_control& kernel, std::string_view ifname, unsigned flag, bool on);

// A master of 0 releases the device.
sys_result<> system_if_set_master(system_control& kernel, int ifindex, int master);

// Moves the device into a network namespace; an empty name keeps its own.
sys_result<> system_link_netns_move(system_control& kernel, int ifindex, int netns_fd, zstring_view new_name);

// Leaves a device as a fresh one would be: down, in no bridge, without addresses and routes. A bridge is deleted.
void system_if_clear_state(system_control& kernel, zstring_view ifname, int ifindex);

// --- Creating and deleting ---

struct new_link {
    zstring_view name;
    zstring_view kind;
    int lower = 0; // the index of the device that it stands on
    std::optional<mac_address> mac{};
    std::optional<uint32_t> mtu{};
};

// A request that fails when the name is taken. `put_data` adds the attributes of the kind.
[[nodiscard]] netlink_message new_link_message(const new_link& link, function_ref<void(netlink_message&)> put_data);

sys_result<> system_link_del(system_control& kernel, zstring_view ifname);

// Chooses the device through which a port of a switch chip reaches the CPU.
[[nodiscard]] netlink_message conduit_message(int ifindex, int conduit);

// --- Status ---

// Link modes, speed, flow control, offload and "devtype".
void system_if_dump_info(system_control& kernel, zstring_view ifname, blob_buf& buf);
void system_if_dump_stats(system_control& kernel, zstring_view ifname, blob_buf& buf);

} // namespace vx::netmgr
