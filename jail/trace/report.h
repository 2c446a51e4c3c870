// What the tracer records and writes: a counter for each system call, and the policy that allows exactly the calls
// counted, most frequent first.
#pragma once

#include "jail/seccomp/syscalls.h"

#include <array>
#include <cstdint>
#include <string>

namespace vx::jail {

class syscall_counts {
public:
    // Counts a call by its number; a number outside the table is not counted.
    void count(uint32_t number);
    // Makes sure that the policy allows the call.
    void mark_used(std::string_view name);

    [[nodiscard]] uint32_t of(uint32_t number) const;
    [[nodiscard]] bool empty() const;

    // The JSON text of the policy, indented, with a final newline. `debug` prints each call's count.
    [[nodiscard]] std::string policy(bool debug) const;

private:
    std::array<uint32_t, syscall_counter_count> counts_{};
};

// The calls that every traced policy allows, so that signals and exits always work.
inline constexpr std::string_view always_allowed[] = {"rt_sigaction", "sigreturn", "rt_sigreturn", "exit_group",
                                                      "exit"};

} // namespace vx::jail
