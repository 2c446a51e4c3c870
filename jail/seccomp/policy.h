// The seccomp policy compiler: a system-call policy in the JSON form of an OCI bundle's "seccomp" member, as records,
// compiled into a classic BPF program for the kernel's filter mode, for 32-bit ARM (EABI) processes.
//
// The program checks the architecture first and kills a process of any other. Then each rule in turn compares the
// call's number with its names and its arguments' low words with its conditions, and returns its action; a call that
// no rule matches gets the default action. A jump of classic BPF reaches at most 255 instructions ahead, so a rule with
// more names is split into rules of the same action and conditions.
#pragma once

#include "core/blob.h"

#include <cstdint>
#include <linux/filter.h>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vx::jail {

using seccomp_program = std::vector<sock_filter>;

struct seccomp_options {
    bool debug = false;
    // A default that kills (the thread or the process) traps to the tracer instead, so that a refused call fails and
    // is reported rather than ending its program.
    bool trace_kill_default = false;
};

// The seccomp return values.
inline constexpr uint32_t seccomp_kill_thread = 0x00000000;
inline constexpr uint32_t seccomp_kill_process = 0x80000000;
inline constexpr uint32_t seccomp_trap = 0x00030000;
inline constexpr uint32_t seccomp_errno = 0x00050000;
inline constexpr uint32_t seccomp_trace = 0x7ff00000;
inline constexpr uint32_t seccomp_log = 0x7ffc0000;
inline constexpr uint32_t seccomp_allow = 0x7fff0000;

// The audit architecture of 32-bit little-endian ARM.
inline constexpr uint32_t audit_arch_arm = 0x40000028;

// The largest program that the kernel loads.
inline constexpr size_t seccomp_max_instructions = 4096;

// The program for a policy table, or nothing when it is invalid (said on standard error).
[[nodiscard]] std::optional<seccomp_program> compile_seccomp_policy(blob_attr policy, seccomp_options options = {});

// The return value of an action name; an unknown one is reported and kills. Errno actions take `errno_value`.
[[nodiscard]] uint32_t seccomp_action(std::string_view name, uint32_t errno_value = 1);

// Sets no-new-privileges and installs the program in this process. Returns 0 or the errno value.
[[nodiscard]] int apply_seccomp_program(std::span<const sock_filter> program);

} // namespace vx::jail
