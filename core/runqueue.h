// A queue of tasks of which only so many run at once. A task that overruns its time is cancelled, then killed.
//
//     class script {
//         script() {
//             task_.kind.run = bind<&script::start>(this);      start() spawns, then calls runqueue_process_add
//             task_.complete = bind<&script::finish>(this);     finish() may destroy the script
//         }
//         runqueue_process task_;
//     };
//
// Tasks start from the event loop, never inside the call that added or completed one. A task that is destroyed leaves
// its queue without a callback; a queue must not be destroyed by a task's callback.
#pragma once

#include "core/delegate.h"
#include "core/export.h"
#include "core/safe_list.h"
#include "core/uloop.h"

#include <string_view>
#include <sys/types.h>

namespace vx {

class runqueue;

struct runqueue_task_kind {
    std::string_view name;
    delegate<void()> run;            // starts the work, whose end is reported with runqueue_task_complete
    delegate<void(int type)> cancel; // asks the work to end
    delegate<void()> kill;           // ends it now; the queue then completes the task
};

class VX_EXPORT runqueue_task : public safe_list_node<> {
public:
    runqueue_task() = default;
    ~runqueue_task();

    [[nodiscard]] bool queued() const { return queue_ != nullptr; }
    [[nodiscard]] bool running() const { return running_; }
    [[nodiscard]] bool cancelled() const { return cancelled_; }

    runqueue_task_kind kind;
    // The task has left the queue, whether it ran or not. It may be destroyed or added again from here.
    delegate<void()> complete;

    // 0 sets no limit.
    milliseconds run_timeout{0};    // from the queue's starting it until it is cancelled
    milliseconds cancel_timeout{0}; // from being cancelled until it is killed
    int cancel_type = 0;            // for the cancel at the run limit

private:
    friend class task_scheduler;
    void on_timeout();

    runqueue* queue_ = nullptr;
    uloop_timeout timer_{bind<&runqueue_task::on_timeout>(this)};
    bool running_ = false;
    bool cancelled_ = false;
};

class VX_EXPORT runqueue {
public:
    static constexpr unsigned unlimited = 0;

    explicit runqueue(unsigned limit = unlimited, delegate<void()> on_empty = {})
        : max_running{limit}, empty_cb{on_empty} {}
    ~runqueue();

    [[nodiscard]] unsigned running_count() const { return running_count_; }
    [[nodiscard]] bool has_tasks() const { return !active_.empty() || !pending_.empty(); }

    unsigned max_running;
    // Called once, from the loop, when the last task has gone.
    delegate<void()> empty_cb;

private:
    friend class task_scheduler;

    safe_list<runqueue_task> active_;
    safe_list<runqueue_task> pending_;
    uloop_timeout timer_;
    unsigned running_count_ = 0;
    bool stopped_ = false;
    bool empty_ = false; // found empty, and the callback scheduled
};

// A new queue is ready as it is. This lets go of the tasks of a used one, without a callback.
VX_EXPORT void runqueue_init(runqueue& queue);

// `running` is for work that the caller has started already. A task that is queued stays as it is.
VX_EXPORT void runqueue_task_add(runqueue& queue, runqueue_task& task, bool running = false);
VX_EXPORT void runqueue_task_add_first(runqueue& queue, runqueue_task& task, bool running = false);

// These three do nothing to a task that is not queued. Cancelling a task that has not started completes it.
VX_EXPORT void runqueue_task_complete(runqueue_task& task);
VX_EXPORT void runqueue_task_cancel(runqueue_task& task, int type = 0);
VX_EXPORT void runqueue_task_kill(runqueue_task& task);

VX_EXPORT void runqueue_cancel_pending(runqueue& queue);
VX_EXPORT void runqueue_cancel_active(runqueue& queue);
VX_EXPORT void runqueue_cancel(runqueue& queue);
// Completes every task now. The empty callback is not called.
VX_EXPORT void runqueue_kill(runqueue& queue);

// While the queue is stopped, running tasks go on and no other starts.
VX_EXPORT void runqueue_stop(runqueue& queue);
VX_EXPORT void runqueue_resume(runqueue& queue);

// --- Child processes ---

// A task that is complete when its child has exited. It comes with the two operations below.
class VX_EXPORT runqueue_process : public runqueue_task {
public:
    runqueue_process();

    uloop_process child;
};

// Watches a child that has been started: by the task's run operation, or before the task was queued.
VX_EXPORT void runqueue_process_add(runqueue& queue, runqueue_process& task, pid_t pid);

// Sends the type as a signal, or SIGTERM for 0.
VX_EXPORT void runqueue_process_cancel_cb(runqueue_process& task, int type);
// Stops watching the child and sends SIGKILL.
VX_EXPORT void runqueue_process_kill_cb(runqueue_process& task);

} // namespace vx
