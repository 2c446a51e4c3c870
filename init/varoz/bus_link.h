// varoz's connection to the bus. The daemon at its other end is one of varoz's own services, and may come and go.
#pragma once

#include "bus/ubus.h"
#include "core/uloop.h"

#include <string>

namespace vx::init {

class bus_link {
public:
    // Each connection is a new one: `on_connected` has to add the objects again.
    using callback = delegate<void(ubus_connection& bus)>;

    bus_link(std::string socket_path, callback on_connected);

    // Tries until it succeeds, and again whenever the connection is lost.
    void start_connecting();

private:
    static constexpr milliseconds first_delay = 50ms;
    static constexpr milliseconds longest_delay = 1000ms;

    void connect();

    std::string socket_path_;
    callback on_connected_;
    ubus_connection bus_;
    milliseconds delay_ = first_delay;
    uloop_timeout retry_timer_{bind<&bus_link::connect>(this)};
};

// ubus_add_object that logs a failure.
void add_object(ubus_connection& bus, ubus_registered_object& object);

} // namespace vx::init
