// Starting other programs. No shell is involved, and the child starts as programs expect to: no signal blocked, and
// SIGPIPE, which the event loop ignores, back at its default.
#pragma once

#include "core/delegate.h"
#include "core/export.h"
#include "core/result.h"

#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vx {

// A program and its arguments. A program name without a slash is looked for along PATH.
using command_line = std::vector<std::string>;

struct spawn_options {
    static constexpr int inherit = -1;
    static constexpr int dev_null = -2;

    // "NAME=value" entries, set over the inherited environment.
    std::span<const std::string> environment{};
    // What the child's standard descriptors are.
    int input = inherit;
    int output = inherit;
    int error = inherit;
    // Runs in the child, last before the exec.
    function_ref<void()> prepare{};
    // The child's exit status when the program cannot be run.
    int exec_failure_status = 127;
};

// Returns the child's pid without waiting for the exec. The caller reaps it, with a uloop_process or wait_for_exit.
[[nodiscard]] VX_EXPORT sys_result<pid_t> spawn(const command_line& command, const spawn_options& options = {});

// Forks a child that runs `body` and exits with its result. The child has left the parent's event loop.
[[nodiscard]] VX_EXPORT sys_result<pid_t> fork_child(function_ref<int()> body);

// For a child that was made otherwise and is about to exec: the caught signals and SIGPIPE back at their defaults, and
// none blocked.
VX_EXPORT void restore_default_signals();

// Replaces this process with the command; returns errno when it cannot.
VX_EXPORT int exec_command(const command_line& command);

// Blocks until the child has ended, and returns its wait status.
VX_EXPORT sys_result<int> wait_for_exit(pid_t pid);

// A wait status as the shell shows it: the exit status, or 128 plus the signal.
[[nodiscard]] VX_EXPORT int exit_code(int wait_status);

// Spawns and waits; returns the exit code.
[[nodiscard]] VX_EXPORT sys_result<int> run_command(const command_line& command, const spawn_options& options = {});

struct command_output {
    int exit_code;
    std::string text;
};

// Like run_command, and collects the standard output.
[[nodiscard]] VX_EXPORT sys_result<command_output> capture_command(const command_line& command,
                                                                   spawn_options options = {});

} // namespace vx
