/*
 * Looks up system calls in the generated table, by name with a linear search and by number with a
 * binary one, which needs the table sorted by number.
 */
#include "jail/seccomp/syscalls.h"

#include <algorithm>

namespace vx::jail {

std::optional<uint32_t> syscall_number(std::string_view name) {
    const auto found = std::ranges::find(syscall_entries, name, &syscall_entry::name);
    if (found == std::end(syscall_entries))
        return std::nullopt;
    return found->number;
}

std::optional<std::string_view> syscall_name(uint32_t number) {
    const auto found = std::ranges::lower_bound(syscall_entries, number, {}, &syscall_entry::number);
    // The search stops at the first number not below the wanted one, which in a gap is another
    // call.
    if (found == std::end(syscall_entries) || found->number != number)
        return std::nullopt;
    return found->name;
}

std::optional<uint32_t> syscall_counter(uint32_t number) {
    if (number < syscall_limit)
        return number;
    // 0x0f0001 takes the first counter after the regular ones and 0x0f0006 the last; 0x0f0000
    // itself has none.
    if (number > arm_private_base && number <= arm_private_base + arm_private_count)
        return syscall_limit + (number - arm_private_base - 1);
    return std::nullopt;
}

} // namespace vx::jail
