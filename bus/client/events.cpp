#include "bus/client/events.h"

#include "bus/client/link.h"

namespace vx {

ubus_event_listener::ubus_event_listener(callback event) : on_event{event} {
    methods.push_back({.handler = [this](ubus_incoming_request& request, blob_attr data) {
        if (on_event)
            on_event(request.method, data);
        return UBUS_STATUS_OK;
    }});
}

ubus_status_code ubus_register_event_handler(ubus_connection& bus, ubus_event_listener& listener,
                                             std::string_view pattern) {
    const ubus_link::hold busy{bus.link()};
    if (const auto status = ubus_add_object(bus, listener))
        return status;

    blob_buf message;
    blobmsg_add_u32(message, "object", listener.id());
    blobmsg_add_string(message, "pattern", pattern);
    return ubus_invoke(bus, UBUS_SYSTEM_OBJECT_EVENT, "register", message.head(), {}, ubus_forever);
}

ubus_status_code ubus_send_event(ubus_connection& bus, std::string_view name, blob_attr data) {
    if (bus.is_channel())
        return UBUS_STATUS_INVALID_ARGUMENT;
    blob_buf message;
    blobmsg_add_string(message, "id", name);
    blobmsg_add_field(message, BLOBMSG_TYPE_TABLE, "data", blobmsg_data(data));
    return ubus_invoke(bus, UBUS_SYSTEM_OBJECT_EVENT, "send", message.head(), {}, ubus_forever);
}

} // namespace vx
