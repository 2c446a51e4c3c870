// Runs an OCI hook list: one hook at a time, each with its own time limit, and then the list's continuation. A hook
// that fails is reported and the next one runs all the same.
#pragma once

#include "core/uloop.h"
#include "jail/vozez/config.h"

#include <span>

namespace vx::jail {

class hook_runner : pinned {
public:
    using continuation = delegate<void()>;

    // Runs the hooks in the event loop; `done` follows the last one.
    void run(std::span<const hook> hooks, continuation done);

    [[nodiscard]] bool running() const { return process_.pending(); }
    [[nodiscard]] pid_t pid() const { return process_.pid; }

    // After a forwarded SIGTERM: the running hook gets SIGKILL once `grace` has passed, or at its own time limit
    // when that comes first.
    void kill_after(std::chrono::milliseconds grace);

private:
    void next();
    void on_exit(int wait_status);
    void on_timeout();

    std::span<const hook> hooks_;
    size_t current_ = 0;
    continuation done_;
    uloop_process process_{bind<&hook_runner::on_exit>(this)};
    uloop_timeout timeout_{bind<&hook_runner::on_timeout>(this)};
};

// Runs the hooks one after another in the event loop of this process, and returns when all are done.
void run_hooks_and_wait(std::span<const hook> hooks);

} // namespace vx::jail
