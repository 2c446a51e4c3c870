/*
 * Builds the script-facing module: tables of functions, methods and constants, the entry point
 * that registers them, and the record of the last failure. conclude turns a result into a script
 * value and leaves its status and text in the VM registry, or null for both on success.
 * last_failure reads them from there and itself ends in conclude, so asking for the error also
 * clears it.
 */
#include "core/text.h"
#include "interp/modules/ubus/ubus.h"

namespace vx::modules::ubus {
namespace {

constexpr std::string_view status_key = "ubus.last_error";
constexpr std::string_view text_key = "ubus.last_error_text";

// The empty message is tested first, or an unknown error without one would give no text at all.
// UBUS_STATUS_CONNECTION_FAILED with "Connection is closed" gives the status text followed by ":
// Connection is closed", while with UBUS_STATUS_UNKNOWN_ERROR the message stands alone.
std::string error_text(const failure& reason) {
    if (reason.message.empty())
        return ubus_strerror(reason.status);
    if (reason.status == UBUS_STATUS_UNKNOWN_ERROR)
        return reason.message;
    return concat(ubus_strerror(reason.status), ": ", reason.message);
}

// The registry value is copied into a result before conclude clears both keys. A truish argument
// asks for the status number, anything else for the text.
uc_value last_failure(uc_vm& vm, const uc_args& args) {
    return conclude(vm, uc_vm_registry_get(vm, ucv_is_truish(args[0]) ? status_key : text_key));
}

result module_guard(uc_vm& vm, const uc_args& args) {
    if (const auto returned = guard.get_or_set(vm, args))
        return *returned;
    return fail(UBUS_STATUS_INVALID_ARGUMENT, "Argument handler is not a function");
}

constexpr uc_function_entry functions[] = {
    {"error", last_failure},
    {"connect", native<module_connect>},
    {"open_channel", native<module_open_channel>},
    {"guard", native<module_guard>},
};

constexpr uc_function_entry connection_methods[] = {
    {"list", native<connection_list>},
    {"call", native<connection_call>},
    {"defer", native<connection_defer>},
    {"publish", native<connection_publish>},
    {"remove", native<connection_remove>},
    {"listener", native<connection_listener>},
    {"subscriber", native<connection_subscriber>},
    {"event", native<connection_event>},
    {"error", last_failure},
    {"disconnect", native<endpoint_disconnect>},
};

constexpr uc_function_entry channel_methods[] = {
    {"request", native<channel_request>},
    {"defer", native<channel_defer>},
    {"error", last_failure},
    {"disconnect", native<endpoint_disconnect>},
};

constexpr named_constant constants[] = {
    {"STATUS_OK", UBUS_STATUS_OK},
    {"STATUS_INVALID_COMMAND", UBUS_STATUS_INVALID_COMMAND},
    {"STATUS_INVALID_ARGUMENT", UBUS_STATUS_INVALID_ARGUMENT},
    {"STATUS_METHOD_NOT_FOUND", UBUS_STATUS_METHOD_NOT_FOUND},
    {"STATUS_NOT_FOUND", UBUS_STATUS_NOT_FOUND},
    {"STATUS_NO_DATA", UBUS_STATUS_NO_DATA},
    {"STATUS_PERMISSION_DENIED", UBUS_STATUS_PERMISSION_DENIED},
    {"STATUS_TIMEOUT", UBUS_STATUS_TIMEOUT},
    {"STATUS_NOT_SUPPORTED", UBUS_STATUS_NOT_SUPPORTED},
    {"STATUS_UNKNOWN_ERROR", UBUS_STATUS_UNKNOWN_ERROR},
    {"STATUS_CONNECTION_FAILED", UBUS_STATUS_CONNECTION_FAILED},
    {"STATUS_NO_MEMORY", UBUS_STATUS_NO_MEMORY},
    {"STATUS_PARSE_ERROR", UBUS_STATUS_PARSE_ERROR},
    {"STATUS_SYSTEM_ERROR", UBUS_STATUS_SYSTEM_ERROR},
    {"STATUS_CONTINUE", status_continue},
    {"SYSTEM_OBJECT_ACL", UBUS_SYSTEM_OBJECT_ACL},
};

} // namespace

uc_value conclude(uc_vm& vm, const result& returned) {
    uc_vm_registry_set(vm, status_key, returned ? uc_null : ucv_int64_new(returned.error().status));
    uc_vm_registry_set(vm, text_key, returned ? uc_null : ucv_string_new(error_text(returned.error())));
    return returned.value_or(uc_null);
}

} // namespace vx::modules::ubus

void vx::uc_module_init(uc_vm& vm, const uc_value& scope) {
    using namespace modules::ubus;

    uc_function_list_register(scope, functions);
    // The connection's methods also become functions of the module. Called that way they have no
    // endpoint as `this`, the case that target_of and endpoint_disconnect answer with the default
    // connection.
    uc_function_list_register(scope, connection_methods);
    modules::add_constants(scope, constants);

    uc_type_declare<connection>(vm, connection_methods);
    uc_type_declare<channel>(vm, channel_methods);
    declare_deferred(vm);
    declare_objects(vm);
    declare_notification(vm);
    declare_request(vm);
}
