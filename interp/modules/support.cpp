#include "interp/modules/support.h"

#include <cstring>
#include <sys/wait.h>

namespace vx::modules {

void add_constants(const uc_value& scope, std::span<const named_constant> constants) {
    for (const auto& [name, value] : constants)
        ucv_object_add(scope, name, ucv_int64_new(value));
}

std::optional<int64_t> integer_or(const uc_value& value, int64_t fallback) {
    if (value.is_null())
        return fallback;
    return value.is_integer() ? std::optional(ucv_int64_get(value)) : std::nullopt;
}

sys_result<int> descriptor_of(uc_vm& vm, const uc_value& value) {
    const uc_value method = ucv_property_get(value, "fileno");
    const auto number = method.is_callable() ? uc_call_method(vm, method, value) : value;
    if (!number) {
        if (vm.exception.type != uc_exception_type::exit)
            uc_vm_exception_clear(vm);
        return std::unexpected(EBADF);
    }

    const int64_t descriptor = ucv_int64_get(*number);
    if (errno != 0)
        return last_error();
    if (descriptor < 0 || descriptor > INT_MAX)
        return std::unexpected(EBADF);
    return static_cast<int>(descriptor);
}

int script_exit_status(int wait_status) {
    if (WIFSIGNALED(wait_status))
        return -WTERMSIG(wait_status);
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 0;
}

uc_value take_system_error(uc_vm& vm, std::string_view key) {
    const auto error = static_cast<int>(ucv_int64_get(uc_vm_registry_get(vm, key)));
    uc_vm_registry_delete(vm, key);
    return error ? ucv_string_new(std::strerror(error)) : uc_null;
}

} // namespace vx::modules

void uc_module_entry(vx::uc_vm& vm, const vx::uc_value& scope) {
    vx::uc_module_init(vm, scope);
}
