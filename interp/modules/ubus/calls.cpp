// Listing objects and calling their methods, with or without waiting for the answer.
#include "core/text.h"
#include "interp/modules/ubus/ubus.h"

namespace vx::modules::ubus {
namespace {

enum class return_mode : uint8_t { single, multiple, ignore };

// What a call is made of. On a channel there is no object.
struct call_arguments {
    uc_value object;
    uc_value method;
    uc_value data;
    uc_value fd;
    uc_value on_fd;
    uc_value on_data{};
    uc_value on_complete{};
    bool awaited = false;
};

// A call on its way. One that is waited for at once is the same thing, and only never shown to the script.
class deferred_call : public endpoint_member<deferred_call> {
public:
    static constexpr std::string_view resource_name = "ubus.deferred";
    enum : uint8_t { fd_slot = first_free_slot, data_slot, complete_slot, replies_slot, resource_slots };

    deferred_call(uc_vm& machine, return_mode mode) : endpoint_member(machine), mode_(mode) {
        request.on_fd = bind<&deferred_call::on_fd>(this);
    }

    outcome<void> start(const target& self, const call_arguments& call);
    result await();
    void abort();

    ubus_pending_request request{bind<&deferred_call::on_data>(this), bind<&deferred_call::on_complete>(this)};

private:
    void on_data(blob_attr message);
    void on_fd(unique_fd fd);
    void on_complete(ubus_status_code status);

    return_mode mode_;
    std::string failure_message_;
};

outcome<uint32_t> object_id(ubus_connection& bus, const uc_value& object) {
    if (bus.is_channel())
        return 0;
    if (ucv_string_cstr(object))
        return resolve_object(bus, object);
    if (const int64_t id = ucv_int64_get(object); object.is_integer() && id >= INT32_MIN && id <= UINT32_MAX)
        return static_cast<uint32_t>(id);
    return fail(UBUS_STATUS_INVALID_ARGUMENT, "Argument object is not string or integer");
}

std::string describe_failure(const call_arguments& call) {
    const char* method = ucv_string_cstr(call.method);
    if (const char* object = ucv_string_cstr(call.object))
        return strprintf("Failed to invoke function '%s' on object '%s'", method, object);
    if (!call.object.is_null()) {
        return strprintf("Failed to invoke function '%s' on system object %d", method,
                         static_cast<int>(ucv_int64_get(call.object)));
    }
    return call.awaited ? strprintf("Failed to send request '%s' on channel", method)
                        : strprintf("Failed to invoke function '%s' on channel", method);
}

outcome<void> deferred_call::start(const target& self, const call_arguments& call) {
    const sys_result<int> fd = call.fd.is_null() ? -1 : descriptor_of(vm, call.fd);
    if (!fd)
        return fail(UBUS_STATUS_INVALID_ARGUMENT, "Invalid file descriptor argument");
    const auto message = message_of(call.data);
    if (!message)
        return std::unexpected(message.error());
    const auto id = object_id(self.bus(), call.object);
    if (!id)
        return std::unexpected(id.error());

    failure_message_ = describe_failure(call);
    if (const auto status =
            ubus_invoke_async_fd(self.bus(), *id, ucv_string_get(call.method), message->head(), request, *fd))
        return std::unexpected(failure{status, failure_message_});

    set_slot(fd_slot, call.on_fd);
    set_slot(data_slot, call.on_data);
    set_slot(complete_slot, call.on_complete);
    set_slot(replies_slot, mode_ == return_mode::multiple ? ucv_array_new(vm) : uc_null);
    join(self);
    return {};
}

result deferred_call::await() {
    if (const auto status = ubus_complete_request(request, owner().timeout))
        return std::unexpected(failure{status, failure_message_});
    return slot(replies_slot);
}

void deferred_call::abort() {
    ubus_abort_request(request);
    leave();
}

void deferred_call::on_data(blob_attr message) {
    const uc_value reply = ucv_object_from_blob(vm, message);
    if (mode_ == return_mode::multiple)
        ucv_array_push(slot(replies_slot), reply);
    else if (slot(replies_slot).is_null())
        set_slot(replies_slot, reply);
    call_slot(data_slot, {reply});
}

void deferred_call::on_fd(unique_fd fd) {
    if (!slot(fd_slot).is_null())
        call_slot(fd_slot, {ucv_int64_new(fd.release())});
}

void deferred_call::on_complete(ubus_status_code status) {
    const uc_value alive = value();
    leave();
    call_slot(complete_slot, {ucv_int64_new(status), slot(replies_slot)});
}

std::optional<return_mode> parse_return_mode(const uc_value& mode) {
    const std::string_view name = ucv_string_get(mode);
    if (name == "multiple" || ucv_boolean_get(mode))
        return return_mode::multiple;
    if (name == "single" || mode.is_null() || mode.is_boolean())
        return return_mode::single;
    return name == "ignore" ? std::optional(return_mode::ignore) : std::nullopt;
}

result call_and_wait(uc_vm& vm, const target& self, const uc_value& wanted, call_arguments call) {
    const auto mode = parse_return_mode(wanted);
    if (!mode)
        return fail(UBUS_STATUS_INVALID_ARGUMENT, "Invalid return mode argument");

    call.awaited = true;
    const auto made = make_resource<deferred_call>(vm, *mode);
    return made.data.start(self, call).and_then([&]() -> result {
        if (mode != return_mode::ignore)
            return made.data.await();
        made.data.abort();
        return uc_null;
    });
}

result call_later(uc_vm& vm, const target& self, const call_arguments& call) {
    const auto made = make_resource<deferred_call>(vm, return_mode::single);
    return made.data.start(self, call).transform([&] { return made.value; });
}

outcome<deferred_call*> this_call(const uc_args& args) {
    if (auto* call = ucv_resource_data<deferred_call>(args.self()))
        return call;
    return fail(UBUS_STATUS_INVALID_ARGUMENT, "Invalid deferred context");
}

result deferred_await(uc_vm&, const uc_args& args) {
    return this_call(args).and_then(&deferred_call::await).transform([](const uc_value&) { return success(); });
}

result deferred_completed(uc_vm&, const uc_args& args) {
    return this_call(args).transform([](deferred_call* call) { return ucv_boolean_new(!call->request.pending()); });
}

result deferred_abort(uc_vm&, const uc_args& args) {
    return this_call(args).transform([](deferred_call* call) {
        const bool pending = call->request.pending();
        if (pending)
            call->abort();
        return ucv_boolean_new(pending);
    });
}

constexpr uc_function_entry deferred_methods[] = {
    {"await", native<deferred_await>},
    {"completed", native<deferred_completed>},
    {"abort", native<deferred_abort>},
};

constexpr parameter object_parameter{"object", kind::any, required};
constexpr parameter method_parameter{"method", kind::string, required};
constexpr parameter data_parameter{"data", kind::object};
constexpr parameter return_parameter{"return", kind::any};
constexpr parameter cb_parameter{"cb", kind::function};
constexpr parameter data_cb_parameter{"data_cb", kind::function};
constexpr parameter fd_parameter{"fd", kind::any};
constexpr parameter fd_cb_parameter{"fd_cb", kind::function};

} // namespace

result connection_list(uc_vm& vm, const target& self, const uc_args& args) {
    static constexpr parameter parameters[] = {{"object name", kind::string}};
    return read_arguments(parameters, args).and_then([&](const auto& values) -> result {
        const auto& [name] = values;
        const auto pattern = name.is_null() ? std::nullopt : std::optional(ucv_string_get(name));

        uc_value found = ucv_array_new(vm);
        const auto status = ubus_lookup(self.bus(), pattern, [&](const ubus_lookup_result& object) {
            ucv_array_push(found, pattern ? ucv_object_from_blob(vm, object.signature) : ucv_string_new(object.path));
        });
        return status ? result(std::unexpected(failure{status, {}})) : found;
    });
}

result connection_call(uc_vm& vm, const target& self, const uc_args& args) {
    static constexpr parameter parameters[] = {object_parameter, method_parameter, data_parameter,
                                               return_parameter, fd_parameter,     fd_cb_parameter};
    return read_arguments(parameters, args, passing::named).and_then([&](const auto& values) {
        const auto& [object, name, data, mode, fd, on_fd] = values;
        return call_and_wait(vm, self, mode, {object, name, data, fd, on_fd});
    });
}

result connection_defer(uc_vm& vm, const target& self, const uc_args& args) {
    static constexpr parameter parameters[] = {object_parameter,  method_parameter, data_parameter, cb_parameter,
                                               data_cb_parameter, fd_parameter,     fd_cb_parameter};
    return read_arguments(parameters, args, passing::named).and_then([&](const auto& values) {
        const auto& [object, name, data, on_complete, on_data, fd, on_fd] = values;
        return call_later(vm, self, {object, name, data, fd, on_fd, on_data, on_complete});
    });
}

result channel_request(uc_vm& vm, const target& self, const uc_args& args) {
    static constexpr parameter parameters[] = {method_parameter, data_parameter, return_parameter, fd_parameter,
                                               fd_cb_parameter};
    return read_arguments(parameters, args, passing::named).and_then([&](const auto& values) {
        const auto& [name, data, mode, fd, on_fd] = values;
        return call_and_wait(vm, self, mode, {uc_null, name, data, fd, on_fd});
    });
}

result channel_defer(uc_vm& vm, const target& self, const uc_args& args) {
    static constexpr parameter parameters[] = {method_parameter,  data_parameter, cb_parameter,
                                               data_cb_parameter, fd_parameter,   fd_cb_parameter};
    return read_arguments(parameters, args, passing::named).and_then([&](const auto& values) {
        const auto& [name, data, on_complete, on_data, fd, on_fd] = values;
        return call_later(vm, self, {uc_null, name, data, fd, on_fd, on_data, on_complete});
    });
}

void declare_deferred(uc_vm& vm) {
    uc_type_declare<deferred_call>(vm, deferred_methods);
}

} // namespace vx::modules::ubus
