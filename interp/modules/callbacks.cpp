/*
 * Runs script functions for native callbacks and routes what they throw to a handler kept in the
 * VM's registry. A failed call goes straight to handle_exception, where that handler consumes the
 * exception or the event loop ends. While an exit is pending, neither callbacks nor the handler
 * run.
 */
#include "interp/modules/callbacks.h"

#include "core/uloop.h"

namespace vx::modules {
namespace {

bool exiting(const uc_vm& vm) {
    return vm.exception.type == uc_exception_type::exit;
}

} // namespace

std::optional<uc_value> exception_guard::get_or_set(uc_vm& vm, const uc_args& args) const {
    if (args.size() == 0)
        return uc_vm_registry_get(vm, key_);
    if (!args[0].is_null() && !args[0].is_callable())
        return std::nullopt;
    uc_vm_registry_set(vm, key_, args[0]);
    return success();
}

std::optional<uc_value> exception_guard::call(uc_vm& vm, const uc_value& function, const uc_value& self,
                                              std::initializer_list<uc_value> args) const {
    if (exiting(vm))
        return std::nullopt;
    if (function.is_null())
        return uc_null;
    auto returned = uc_call_method(vm, function, self, args);
    if (!returned)
        handle_exception(vm);
    return returned;
}

void exception_guard::handle_exception(uc_vm& vm) const {
    if (const uc_value handler = uc_vm_registry_get(vm, key_); handler.is_callable() && !exiting(vm)) {
        // Fetched before the clearing, which also has to come before the handler runs as a new
        // call.
        const uc_value exception = uc_vm_exception_object(vm);
        uc_vm_exception_clear(vm);
        if (uc_call(vm, handler, {exception}))
            return;
    }
    uc_vm_exception_report(vm);
    uloop_end();
}

} // namespace vx::modules
