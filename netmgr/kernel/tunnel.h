// IP tunnels in the kernel: twelve modes, each with its own members in the option "data".
#pragma once

#include "core/blob.h"
#include "netmgr/kernel/control.h"

namespace vx::netmgr {

struct tunnel_config {
    std::string mode;
    std::optional<std::string> remote;
    std::optional<std::string> local;
    std::optional<uint32_t> mtu;
    bool df = true;
    std::optional<uint32_t> ttl;
    std::optional<std::string> tos;  // "inherit", or hexadecimal
    std::optional<std::string> link; // an interface; the device layer turns it into an index
    owned_blob data;
};

// `link` is the index of the device that carries the tunnel, or 0. An invalid option gives EINVAL.
sys_result<> system_add_ip_tunnel(system_control& kernel, zstring_view name, const tunnel_config& config, int link);

// The request for any mode but "sit" and "ipip", which are made with ioctls.
[[nodiscard]] sys_result<netlink_message> tunnel_message(zstring_view name, const tunnel_config& config, int link);

} // namespace vx::netmgr
