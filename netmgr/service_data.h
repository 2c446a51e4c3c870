// Configuration that services declare through the service manager. Under a type such as "network-device", a service's
// or an instance's data holds a table of named entries, each a table of options:
//
//     "data": {"network-device": {"br-guest": {"type": "bridge", "ports": ["eth2"]}}}
#pragma once

#include "bus/ubus.h"

#include <string_view>
#include <vector>

namespace vx::netmgr {

// The entries of all services; blobmsg_name gives an entry's name. None when there is no service manager.
[[nodiscard]] std::vector<owned_blob> fetch_service_data(ubus_connection& bus, std::string_view type);

} // namespace vx::netmgr
