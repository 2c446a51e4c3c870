// Pinning the way to one host, so that it stays when a tunnel to that host brings a default route of its own.
#pragma once

#include "netmgr/interface/registry.h"

namespace vx::netmgr {

enum class route_search : uint8_t { only, except };

// Finds the interface that reaches the host, and gives it a route to the host unless that is a neighbour. The route
// lasts until the interface goes down. With a null `named`, all interfaces are searched.
interface* interface_ip_add_target_route(interface_registry& registry, const ip_address& host, const interface* named,
                                         route_search search);

} // namespace vx::netmgr
