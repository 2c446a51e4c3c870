// Events: named messages to whoever listens for the name. A connection does not hear its own.
#pragma once

#include "bus/client/connection.h"
#include "bus/client/object.h"

namespace vx {

class VX_EXPORT ubus_event_listener : public ubus_registered_object {
public:
    using callback = delegate<void(zstring_view name, blob_attr data)>;

    explicit ubus_event_listener(callback event = {});

    callback on_event;
};

// Adds a pattern to the listener: a name, or the beginning of names followed by "*". Patterns end when the listener is
// removed or the connection is lost.
VX_EXPORT ubus_status_code ubus_register_event_handler(ubus_connection& bus, ubus_event_listener& listener,
                                                       std::string_view pattern);

VX_EXPORT ubus_status_code ubus_send_event(ubus_connection& bus, std::string_view name, blob_attr data);

} // namespace vx
