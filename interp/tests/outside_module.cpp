// A native module that the tests build the way a third party would: from the headers alone.
#include "interp/module.h"

namespace {

vx::uc_value greet(vx::uc_vm& vm, const vx::uc_args& args) {
    return vx::ucv_string_new("hello " + vx::ucv_to_string(&vm, args[0]));
}

vx::uc_value refuse(vx::uc_vm& vm, const vx::uc_args&) {
    return vx::uc_vm_raise_exception(vm, vx::uc_exception_type::type, "refused");
}

constexpr vx::uc_function_entry functions[] = {{"greet", greet}, {"refuse", refuse}};

} // namespace

extern "C" void uc_module_entry(vx::uc_vm&, const vx::uc_value& scope) {
    vx::uc_function_list_register(scope, functions);
}
