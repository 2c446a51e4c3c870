#include "bus/client/call.h"

#include "bus/client/link.h"

namespace vx {
namespace {

constexpr milliseconds monitor_timeout = 1000ms;

} // namespace

ubus_status_code ubus_lookup(ubus_connection& bus, std::optional<std::string_view> path,
                             ubus_lookup_handler on_object) {
    blob_buf attributes;
    if (path)
        blob_put_string(attributes, UBUS_ATTR_OBJPATH, *path);

    return bus.link().requests.ask_daemon(UBUS_MSG_LOOKUP, attributes, [&](const ubus_attributes& reply) {
        if (!on_object || !reply[UBUS_ATTR_OBJID] || !reply[UBUS_ATTR_OBJPATH] || !reply[UBUS_ATTR_OBJTYPE])
            return;
        on_object({.id = reply.number(UBUS_ATTR_OBJID),
                   .type_id = reply.number(UBUS_ATTR_OBJTYPE),
                   .path = reply.text(UBUS_ATTR_OBJPATH),
                   .signature = reply[UBUS_ATTR_SIGNATURE]});
    });
}

ubus_result<uint32_t> ubus_lookup_id(ubus_connection& bus, std::string_view path) {
    // The lookup of an object that the access lists hide succeeds, and shows nothing.
    ubus_result<uint32_t> id = std::unexpected{UBUS_STATUS_NOT_FOUND};
    if (const auto status = ubus_lookup(bus, path, [&](const ubus_lookup_result& object) { id = object.id; }))
        return std::unexpected{status};
    return id;
}

ubus_status_code ubus_invoke_fd(ubus_connection& bus, uint32_t object, std::string_view method, blob_attr message,
                                ubus_data_handler on_data, milliseconds timeout, int fd, unique_fd* reply_fd) {
    ubus_pending_request request;
    if (on_data)
        request.on_data = [&on_data](blob_attr reply) { on_data(reply); };
    if (reply_fd)
        request.on_fd = [reply_fd](unique_fd received) { *reply_fd = std::move(received); };

    if (const auto status = ubus_invoke_async_fd(bus, object, method, message, request, fd))
        return status;
    return ubus_complete_request(request, timeout);
}

ubus_result<owned_blob> ubus_call(ubus_connection& bus, std::string_view path, std::string_view method,
                                  blob_attr message, milliseconds timeout) {
    const ubus_link::hold busy{bus.link()};
    const auto object = ubus_lookup_id(bus, path);
    if (!object)
        return std::unexpected{object.error()};

    owned_blob first_reply;
    const auto keep_first = [&](blob_attr reply) {
        if (!first_reply)
            first_reply = blob_memdup(reply);
    };
    if (const auto status = ubus_invoke(bus, *object, method, message, keep_first, timeout))
        return std::unexpected{status};
    return first_reply;
}

std::optional<ubus_status_code> ubus_pending_request::absorb_status(uint32_t /*peer*/, const ubus_attributes& reply) {
    if (!reply[UBUS_ATTR_STATUS])
        return UBUS_STATUS_INVALID_ARGUMENT;
    return static_cast<ubus_status_code>(reply.number(UBUS_ATTR_STATUS));
}

ubus_status_code ubus_invoke_async_fd(ubus_connection& bus, uint32_t object, std::string_view method, blob_attr message,
                                      ubus_pending_request& request, int fd) {
    const blob_buf attributes = ubus_call_attributes(object, method, message);
    return bus.link().requests.start(request, UBUS_MSG_INVOKE, object, attributes, fd);
}

ubus_status_code ubus_complete_request(ubus_pending_request& request, milliseconds timeout) {
    return ubus_request_table::await(request, timeout);
}

void ubus_abort_request(ubus_pending_request& request) {
    ubus_request_table::abort(request);
}

void ubus_flush_requests(ubus_connection& bus) {
    bus.link().requests.fail_all(UBUS_STATUS_TIMEOUT);
}

ubus_status_code __ubus_monitor(ubus_connection& bus, std::string_view method) { // NOLINT(*-reserved-identifier)
    if (bus.is_channel())
        return UBUS_STATUS_INVALID_ARGUMENT;
    return ubus_invoke(bus, UBUS_SYSTEM_OBJECT_MONITOR, method, {}, {}, monitor_timeout);
}

} // namespace vx
