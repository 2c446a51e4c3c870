// The tracer: follows a program and all its descendants with ptrace. In trace mode it counts every system call that
// they enter; in seccomp mode it is told of each call that their policy refuses, which then fails with ENOSYS instead
// of being carried out, and is reported.
//
// It waits for its tracees itself, for all of them at once: a new child's first stop may come before the event that
// announces it.
#pragma once

#include "jail/trace/report.h"

#include <set>
#include <string>
#include <sys/types.h>

namespace vx::jail {

enum class trace_mode : uint8_t { trace, seccomp };

class tracer {
public:
    tracer(trace_mode mode, std::string policy_file, bool debug)
        : mode_{mode}, policy_file_{std::move(policy_file)}, debug_{debug} {}

    // Seizes the stopped child and resumes it. False after a message.
    [[nodiscard]] bool attach(pid_t child);
    // Follows the tracees until the first child ends.
    void run();

    [[nodiscard]] const syscall_counts& counts() const { return counts_; }
    [[nodiscard]] int32_t violations() const { return violations_; }
    [[nodiscard]] pid_t first_child() const { return first_; }

private:
    void on_stop(pid_t pid, int status);
    void on_seccomp(pid_t pid);
    void restart(pid_t pid, int signo);

    trace_mode mode_;
    std::string policy_file_;
    bool debug_;
    pid_t first_ = 0;
    std::set<pid_t> tracees_;
    syscall_counts counts_;
    int32_t violations_ = 0;
};

} // namespace vx::jail
