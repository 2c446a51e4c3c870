/*
 * Keeps a bus connection going with a single retry timer. start_connecting arms it, and connect,
 * run by it, either arms it again or resets the delay and reports the new connection.
 */
#include "init/varoz/bus_link.h"

#include "init/varoz/log.h"

#include <algorithm>

namespace vx::init {

bus_link::bus_link(std::string socket_path, callback on_connected)
    : socket_path_{std::move(socket_path)}, on_connected_{on_connected} {
    bus_.on_lost = bind<&bus_link::start_connecting>(this);
}

void bus_link::start_connecting() {
    uloop_timeout_set(retry_timer_, delay_);
    // Successive waits are 50, 100, 200, 400, 800 and then 1000 ms, where twice 800 is cut to the
    // limit.
    delay_ = std::min(2 * delay_, longest_delay);
}

void bus_link::connect() {
    ubus_shutdown(bus_);
    if (ubus_connect_ctx(bus_, socket_path_) < 0) {
        ulog(debug(4), "Connection to ubus failed\n");
        start_connecting();
        return;
    }

    ulog(debug(2), "Connected to ubus, id=%08x\n", bus_.local_id());
    delay_ = first_delay;
    ubus_add_uloop(bus_);
    on_connected_(bus_);
}

void add_object(ubus_connection& bus, ubus_registered_object& object) {
    if (const auto status = ubus_add_object(bus, object); status != UBUS_STATUS_OK)
        ulog(LOG_ERR, "Failed to add object: %s\n", ubus_strerror(status));
}

} // namespace vx::init
