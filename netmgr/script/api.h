// The functions of the scripts' object `zuvidi`.
#pragma once

#include "interp/module.h"
#include "netmgr/interface/registry.h"

namespace vx::netmgr {

// Logging, devices and interfaces.
void add_network_functions(uc_vm& vm, const uc_value& object, interface_registry& interfaces);
// Child processes, which end with the VM at the latest.
void add_process_functions(uc_vm& vm, const uc_value& object);

// Calls a function for which no script is waiting: an exception ends here.
void call_script(uc_vm& vm, const uc_value& function, std::span<const uc_value> arguments);

// Nothing unless the value is an array of strings.
[[nodiscard]] std::optional<std::vector<std::string>> strings_of(const uc_value& array);

} // namespace vx::netmgr
