// When the status script runs, and with what: one child at a time, a new run ends the one before, and a run that
// was waiting keeps what is left of its wait.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vx::dhcpv6c {

class script_schedule {
public:
    struct decision {
        std::string action;
        int delay = 0;       // seconds for the child to sleep first
        pid_t terminate = 0; // the previous child, to be sent SIGTERM
    };

    // `now` is monotonic seconds.
    [[nodiscard]] decision next(std::string_view action, int delay, bool keep, int64_t now) const;
    void started(const decision& run, pid_t child, bool keep, int64_t now);
    void ended(pid_t child);

    [[nodiscard]] pid_t child() const { return child_; }
    [[nodiscard]] const std::string& pending() const { return pending_; }

private:
    pid_t child_ = 0;
    int64_t started_at_ = 0;
    std::string pending_;
};

} // namespace vx::dhcpv6c
