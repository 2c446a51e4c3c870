// The kernel's settings that are files: those of a device under /sys/class/net, and those under /proc/sys/net.
#pragma once

#include "core/result.h"
#include "core/text.h"

#include <optional>
#include <string>

namespace vx::netmgr {

// sysfs_path("eth0", "brport/learning")
[[nodiscard]] std::string sysfs_path(std::string_view ifname, std::string_view file);
// sysctl_path("ipv6/conf", "eth0", "mtu")
[[nodiscard]] std::string sysctl_path(std::string_view directory, std::string_view ifname, std::string_view file);

[[nodiscard]] std::optional<int64_t> read_number_setting(zstring_view path);
sys_result<> write_number_setting(zstring_view path, int64_t value);

// Whether sockets outside a VRF also serve the devices inside one.
void system_tcp_l3mdev(bool accept);
void system_udp_l3mdev(bool accept);

// The kernel resets it to the link's MTU when it starts to use the link, which it reports as IFF_RUNNING, and
// whenever the link's MTU changes.
[[nodiscard]] std::optional<uint32_t> system_get_ipv6_mtu(std::string_view ifname);
sys_result<> system_set_ipv6_mtu(std::string_view ifname, uint32_t mtu);

} // namespace vx::netmgr
