#include "core/text.h"
#include "interp/modules/uci/uci.h"

namespace vx::modules::uci {
namespace {

constexpr std::string_view error_key = "uci.error";

uc_value conclude(uc_vm& vm, const result& returned) {
    if (returned)
        uc_vm_registry_delete(vm, error_key);
    else
        uc_vm_registry_set(vm, error_key, ucv_int64_new(std::to_underlying(returned.error())));
    return returned.value_or(uc_null);
}

template <method Method>
uc_value native(uc_vm& vm, const uc_args& args) {
    auto* self = ucv_resource_data<cursor>(args.self());
    return conclude(vm, self ? Method(vm, self->session, args) : invalid);
}

uc_value uci_error(uc_vm& vm, const uc_args&) {
    const auto code = static_cast<uci_error_code>(ucv_int64_get(uc_vm_registry_get(vm, error_key)));
    uc_vm_registry_delete(vm, error_key);
    if (code == uci_error_code::ok)
        return uc_null;
    if (code > uci_error_code::unknown)
        return ucv_string_new(strprintf("Unknown error: %d", std::to_underlying(code)));
    return ucv_string_new(uci_error_text(code));
}

bool set_flags(uci_flags& flags, const uc_value& wanted) {
    for (const auto& [name, value] : uc_object_cursor(wanted)) {
        if (ucv_string_get(name) == "strict")
            flags.strict = ucv_is_truish(value);
        else if (ucv_string_get(name) == "print_errors")
            flags.print_errors = ucv_is_truish(value);
        else
            return false;
    }
    return true;
}

result make_cursor(uc_vm& vm, const uc_args& args) {
    uc_value handle = ucv_resource_make<cursor>(vm);
    uci_session& session = ucv_resource_data<cursor>(handle)->session;

    size_t position = 0;
    for (const auto set_directory : {uci_set_confdir, uci_set_savedir, uci_set_conf2dir}) {
        const uc_value& directory = args[position++];
        if (directory.is_null())
            continue;
        if (!ucv_string_cstr(directory))
            return invalid;
        if (set_directory(session, ucv_string_get(directory)) != uci_error_code::ok)
            return std::unexpected(session.error);
    }

    const uc_value& flags = args[position];
    if (!flags.is_null() && !(flags.is_object() && set_flags(session.flags, flags)))
        return invalid;
    return handle;
}

uc_value uci_cursor(uc_vm& vm, const uc_args& args) {
    return conclude(vm, make_cursor(vm, args));
}

constexpr uc_function_entry functions[] = {
    {"cursor", uci_cursor},
    {"error", uci_error},
};

constexpr uc_function_entry cursor_methods[] = {
    {"load", native<cursor_load>},
    {"unload", native<cursor_unload>},
    {"get", native<cursor_get>},
    {"get_all", native<cursor_get_all>},
    {"get_first", native<cursor_get_first>},
    {"add", native<cursor_add>},
    {"set", native<cursor_set>},
    {"rename", native<cursor_rename>},
    {"save", native<cursor_save>},
    {"delete", native<cursor_delete>},
    {"list_append", native<cursor_list_append>},
    {"list_remove", native<cursor_list_remove>},
    {"commit", native<cursor_commit>},
    {"revert", native<cursor_revert>},
    {"reorder", native<cursor_reorder>},
    {"changes", native<cursor_changes>},
    {"foreach", native<cursor_foreach>},
    {"configs", native<cursor_configs>},
    {"error", uci_error},
};

} // namespace
} // namespace vx::modules::uci

void vx::uc_module_init(uc_vm& vm, const uc_value& scope) {
    using namespace modules::uci;

    uc_function_list_register(scope, functions);
    uc_type_declare<cursor>(vm, cursor_methods);
}
