// The debug ring "varoz_log", which gets every message of varoz's, whatever the debug level.
#pragma once

#include "debugring/bus_config.h"

#include <array>

namespace vx::init {

class debug_ring {
public:
    debug_ring();

    // Lets the collector configure the ring.
    void attach(ubus_connection& bus);

private:
    udebug_context context_;
    std::array<udebug_ubus_ring, 1> rings_{{{.info = {"varoz_log"}, .default_size = 65536, .default_entries = 1024}}};
    udebug_ubus configuration_;
};

} // namespace vx::init
