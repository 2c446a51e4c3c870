// Incoming calls and notifications, as a handler sees them.
//
// A handler gets a plain object with "args" and "info". Its prototype holds the request itself, and inherits the
// request's methods.
#include <fcntl.h>

#include "interp/modules/ubus/ubus.h"

namespace vx::modules::ubus {
namespace {

constexpr std::string_view request_key = ".request";
constexpr int64_t highest_status = 14;

struct script_request {
    static constexpr std::string_view resource_name = "ubus.request";

    explicit script_request(ubus_incoming_request& taken) : incoming(ubus_defer_request(taken)) {}
    // A request that the script has forgotten is not answered for it.
    ~script_request() { ubus_abandon_request(incoming); }

    void complete(int64_t code) {
        const bool valid = code >= 0 && code <= highest_status;
        ubus_complete_deferred_request(incoming, valid ? ubus_status_code(code) : UBUS_STATUS_UNKNOWN_ERROR);
    }

    outcome<void> send(const uc_value& data) const {
        return message_of(data).and_then([&](const blob_buf& message) -> outcome<void> {
            if (const auto status = ubus_send_reply(incoming, message.head()))
                return fail(status, "Unable to send reply");
            return {};
        });
    }

    ubus_incoming_request incoming;
    bool deferred = false;
    int given_fd = -1; // the caller's descriptor, once the script has taken it over
};

uc_value object_of(uc_vm& vm, std::initializer_list<std::pair<std::string_view, uc_value>> members) {
    uc_value object = ucv_object_new(vm);
    for (const auto& [name, value] : members) {
        if (!value.is_null())
            ucv_object_add(object, name, value);
    }
    return object;
}

uc_value text_or_null(std::string_view text) {
    return text.empty() ? uc_null : ucv_string_new(text);
}

uc_value describe(uc_vm& vm, const ubus_incoming_request& request) {
    const uc_value name = text_or_null(request.object_name);
    const uc_value acl =
        object_of(vm, {{"user", text_or_null(request.user)}, {"group", text_or_null(request.group)}, {"object", name}});
    const uc_value object = object_of(vm, {{"id", ucv_int64_new(request.object)}, {"name", name}, {"path", name}});
    return object_of(vm, {{"acl", acl}, {"object", object}, {"method", ucv_string_new(request.method)}});
}

void answer(script_request& request, const std::optional<uc_value>& returned, when_unanswered policy) {
    if (!request.incoming.open() || (returned && request.deferred))
        return;

    if (!returned) {
        request.complete(UBUS_STATUS_UNKNOWN_ERROR);
    } else if (returned->is_object()) {
        request.complete(request.send(*returned) ? UBUS_STATUS_OK : UBUS_STATUS_UNKNOWN_ERROR);
    } else if (returned->is_integer()) {
        if (const int64_t code = ucv_int64_get(*returned); code != status_continue)
            request.complete(code);
    } else if (policy == when_unanswered::complete && !ucv_resource_data(*returned, "ubus.deferred")) {
        request.complete(UBUS_STATUS_OK);
    }
}

using request_method = result(uc_vm& vm, script_request& request, const uc_args& args);

template <request_method Method>
result on_request(uc_vm& vm, const uc_args& args) {
    const uc_value resource = ucv_property_get(args.self(), request_key);
    auto* request = ucv_resource_data<script_request>(resource);
    return request ? Method(vm, *request, args) : fail(UBUS_STATUS_INVALID_ARGUMENT, "Invalid call context");
}

std::unexpected<failure> already_answered() {
    return fail(UBUS_STATUS_INVALID_ARGUMENT, "Reply has already been sent");
}

result request_reply(uc_vm&, script_request& request, const uc_args& args) {
    static constexpr parameter parameters[] = {{"reply", kind::object}, {"rcode", kind::integer}};
    const auto values = read_arguments(parameters, args);
    if (!values || !request.incoming.open())
        return values ? already_answered() : std::unexpected(values.error());
    const auto& [data, rcode] = *values;

    const outcome<void> sent = data.is_null() ? outcome<void>() : request.send(data);
    if (const int64_t code = ucv_int64_get(rcode); code != status_continue)
        request.complete(sent ? code : int64_t{UBUS_STATUS_UNKNOWN_ERROR});
    return sent.transform(success);
}

result request_error(uc_vm&, script_request& request, const uc_args& args) {
    static constexpr parameter parameters[] = {{"rcode", kind::integer, required}};
    const auto values = read_arguments(parameters, args);
    if (!values || !request.incoming.open())
        return values ? already_answered() : std::unexpected(values.error());
    request.complete(ucv_int64_get(values->front()));
    return success();
}

result request_defer(uc_vm&, script_request& request, const uc_args&) {
    if (!request.incoming.open())
        return already_answered();
    request.deferred = true;
    return success();
}

result request_get_fd(uc_vm&, script_request& request, const uc_args&) {
    if (request.incoming.caller_fd)
        request.given_fd = request.incoming.caller_fd.release();
    return ucv_int64_new(request.given_fd);
}

result request_set_fd(uc_vm& vm, script_request& request, const uc_args& args) {
    unique_fd copy(fcntl(descriptor_of(vm, args[0]).value_or(-1), F_DUPFD_CLOEXEC, 0));
    if (!copy)
        return fail(UBUS_STATUS_INVALID_ARGUMENT, "Invalid file descriptor");
    if (!request.incoming.open())
        return already_answered();
    request.incoming.reply_fd = std::move(copy);
    return success();
}

result request_new_channel(uc_vm& vm, script_request& request, const uc_args& args) {
    static constexpr parameter parameters[] = {
        {"cb", kind::function},
        {"disconnect_cb", kind::function},
        {"timeout", kind::integer},
    };
    const auto values = read_arguments(parameters, args);
    if (!values || !request.incoming.open())
        return values ? already_answered() : std::unexpected(values.error());
    const auto& [handler, on_disconnect, timeout] = *values;

    const auto [value, link] = make_resource<channel>(vm);
    auto other_end = ubus_channel_create(link.bus, link.handler());
    if (!other_end)
        return fail(UBUS_STATUS_UNKNOWN_ERROR, "Unable to create ubus channel");
    request.incoming.reply_fd = std::move(*other_end);
    link.start(handler, on_disconnect, timeout);
    return value;
}

constexpr uc_function_entry request_methods[] = {
    {"reply", native<on_request<request_reply>>},   {"error", native<on_request<request_error>>},
    {"defer", native<on_request<request_defer>>},   {"get_fd", native<on_request<request_get_fd>>},
    {"set_fd", native<on_request<request_set_fd>>}, {"new_channel", native<on_request<request_new_channel>>},
};

void run_handler(uc_vm& vm, const uc_value& handler, const uc_value& self, ubus_incoming_request& incoming,
                 blob_attr message, when_unanswered policy) {
    const uc_value argument =
        object_of(vm, {{"args", ucv_object_from_blob(vm, message)}, {"info", describe(vm, incoming)}});
    const uc_value request = ucv_resource_make<script_request>(vm, incoming);
    const uc_value prototype = object_of(vm, {{request_key, request}});
    ucv_prototype_set(prototype, ucv_resource_type_lookup(vm, script_request::resource_name)->prototype);
    ucv_prototype_set(argument, prototype);

    answer(*ucv_resource_data<script_request>(request), guard.call(vm, handler, self, {argument}), policy);
}

} // namespace

ubus_status_code dispatch_request(uc_vm& vm, const uc_value& handler, const uc_value& self,
                                  ubus_incoming_request& request, blob_attr message, when_unanswered policy) {
    if (!handler.is_callable())
        return policy == when_unanswered::complete ? UBUS_STATUS_OK : UBUS_STATUS_METHOD_NOT_FOUND;
    run_handler(vm, handler, self, request, message, policy);
    ucv_gc(vm);
    return UBUS_STATUS_OK;
}

void declare_request(uc_vm& vm) {
    uc_type_declare<script_request>(vm, request_methods);
}

} // namespace vx::modules::ubus
