// What the host modules have in common.
//
// None of their functions raises an exception: a failing one returns null and leaves its reason for the module's
// error(). Natively they return a std::expected, and each module has one adapter that does the rest.
#pragma once

#include <climits>

#include "core/result.h"
#include "interp/module.h"

namespace vx {

// Each module defines this; uc_module_entry leads here.
void uc_module_init(uc_vm& vm, const uc_value& scope);

namespace modules {

inline uc_value success() {
    return ucv_boolean_new(true);
}

struct named_constant {
    std::string_view name;
    int64_t value;
};

void add_constants(const uc_value& scope, std::span<const named_constant> constants);

// `fallback` for null; nothing for any other type but an integer.
std::optional<int64_t> integer_or(const uc_value& value, int64_t fallback);

// A number, or what the value's `fileno` method returns. EBADF when that is out of range or the method raises.
sys_result<int> descriptor_of(uc_vm& vm, const uc_value& value);

// The exit code, or the negated signal that killed the process.
int script_exit_status(int wait_status);

// Takes an errno out of the registry, and gives its text; null when there is none.
uc_value take_system_error(uc_vm& vm, std::string_view key);

} // namespace modules
} // namespace vx
