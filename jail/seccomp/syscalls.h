// The system calls of 32-bit ARM (EABI) processes by name and number: the kernel's table, which the build takes from
// the kernel's headers, and the six ARM-private calls above 0x0f0000.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vx::jail {

struct syscall_entry {
    std::string_view name;
    uint32_t number;
};

#include "jail/syscall_names.inc"

inline constexpr uint32_t arm_private_base = 0x0f0000;
inline constexpr uint32_t arm_private_count = 6;

// One counter for each regular number, then one for each private call.
inline constexpr uint32_t syscall_counter_count = syscall_limit + arm_private_count;

[[nodiscard]] std::optional<uint32_t> syscall_number(std::string_view name);
[[nodiscard]] std::optional<std::string_view> syscall_name(uint32_t number);

// The counter of a number, and the number of a counter; nothing for a number outside the table.
[[nodiscard]] std::optional<uint32_t> syscall_counter(uint32_t number);
[[nodiscard]] constexpr uint32_t counter_syscall(uint32_t counter) {
    return counter < syscall_limit ? counter : arm_private_base + 1 + (counter - syscall_limit);
}

} // namespace vx::jail
