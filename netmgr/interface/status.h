// The status record of an interface, which the firewall, the IPv6 server and the scripts read.
#pragma once

#include "netmgr/interface/interface.h"

namespace vx::netmgr {

void interface_dump_status(const interface& iface, blob_buf& buf);

} // namespace vx::netmgr
