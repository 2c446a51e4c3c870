#include "dhcpv6client/script.h"

namespace vx::dhcpv6c {

namespace {
constexpr size_t max_action_size = 15;
}

script_schedule::decision script_schedule::next(std::string_view action, int delay, bool keep, int64_t now) const {
    decision run{std::string{action.substr(0, max_action_size)}, delay, 0};
    if (child_ == 0)
        return run;
    run.terminate = child_;
    const int64_t elapsed = now - started_at_;
    run.delay = delay > elapsed ? static_cast<int>(delay - elapsed) : 0;
    if (!keep && !pending_.empty())
        run.action = pending_;
    return run;
}

void script_schedule::started(const decision& run, pid_t child, bool keep, int64_t now) {
    child_ = child;
    started_at_ = now;
    if (keep)
        pending_ = run.action;
    else
        pending_.clear();
}

void script_schedule::ended(pid_t child) {
    if (child == child_)
        child_ = 0;
}

} // namespace vx::dhcpv6c
