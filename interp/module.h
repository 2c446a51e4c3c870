// What a native module, or a program that offers functions to its scripts, includes.
//
//     uc_value greet(uc_vm& vm, const uc_args& args) { ... }
//     constexpr uc_function_entry functions[] = {{"greet", greet}};
//
//     extern "C" void uc_module_entry(vx::uc_vm& vm, const vx::uc_value& scope) {
//         vx::uc_function_list_register(scope, functions);
//     }
//
// A module does not link against the interpreter: its symbols come from the process that loads it. It keeps its
// state in the VM's registry, under keys that start with its name.
#pragma once

#include "interp/resource.h"
#include "interp/value.h"
#include "interp/vm.h"

namespace vx {

struct uc_function_entry {
    std::string_view name;
    uc_cfn_ptr function;
};

// Adds the functions to an object, from the last entry to the first.
VX_EXPORT void uc_function_list_register(const uc_value& object, std::span<const uc_function_entry> functions);

// Registers the resource type T with its methods.
template <class T>
uc_resource_type& uc_type_declare(uc_vm& vm, std::span<const uc_function_entry> methods) {
    uc_value prototype = ucv_object_new(vm);
    uc_function_list_register(prototype, methods);
    return ucv_resource_type_add<T>(vm, std::move(prototype));
}

// The standard library.
VX_EXPORT extern const std::span<const uc_function_entry> uc_stdlib_functions;
VX_EXPORT void uc_stdlib_load(uc_vm& vm, const uc_value& scope);
VX_EXPORT uc_cfn_ptr uc_stdlib_function(std::string_view name);

// Finds, loads and caches a module, as require() does. Empty when an exception is pending.
VX_EXPORT std::optional<uc_value> uc_require_library(uc_vm& vm, std::string_view name, bool native_only = false);

} // namespace vx

// Called once per VM with a fresh object, which becomes the module's value.
extern "C" VX_EXPORT void uc_module_entry(vx::uc_vm& vm, const vx::uc_value& scope);
