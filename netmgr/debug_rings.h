// The daemon's two debug rings: one with all its messages and traces, one with its netlink traffic. The log is open for
// as long as they exist.
#pragma once

#include "debugring/bus_config.h"
#include "netmgr/log.h"

namespace vx::netmgr {

class debug_rings : pinned {
public:
    explicit debug_rings(log_settings log);
    ~debug_rings();

    // Lets the collector switch and resize the rings.
    void follow_collector(ubus_connection& bus);
    void record_netlink(byte_view message);

private:
    udebug_context context_;
    std::array<udebug_ubus_ring, 2> rings_;
    udebug_ubus collector_;
};

} // namespace vx::netmgr
