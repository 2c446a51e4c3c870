#include "core/runqueue.h"

#include <csignal>
#include <cstdio>

namespace vx {

// The operations that reach the private state of queues and tasks.
class task_scheduler {
public:
    enum class position : uint8_t { first, last };

    static void add(runqueue& queue, runqueue_task& task, bool running, position where) {
        if (task.queued())
            return;
        if (!running && !task.kind.run) {
            std::fputs("BUG: inactive task added without run() callback\n", stderr);
            return;
        }

        safe_list<runqueue_task>& list = running ? queue.active_ : queue.pending_;
        if (where == position::first)
            list.push_front(task);
        else
            list.push_back(task);
        task.queue_ = &queue;
        task.running_ = running;
        if (running)
            ++queue.running_count_;
        queue.empty_ = false;
        kick(queue);
    }

    // Takes a queued task out of its queue, which it returns.
    static runqueue& remove(runqueue_task& task) {
        runqueue& queue = *std::exchange(task.queue_, nullptr);
        if (task.running_)
            --queue.running_count_;
        task.running_ = task.cancelled_ = false;
        uloop_timeout_cancel(task.timer_);
        task.unlink();
        return queue;
    }

    static void kick(runqueue& queue) {
        if (!queue.empty_)
            defer(queue, [&queue] { schedule(queue); });
    }

    static void cancel_running(runqueue_task& task, int type) {
        task.cancelled_ = true;
        limit(task, task.cancel_timeout);
        if (task.kind.cancel)
            task.kind.cancel(type);
    }

    static void cancel_pending(runqueue& queue) { queue.pending_.for_each(cancel); }
    static void cancel_active(runqueue& queue) { queue.active_.for_each(cancel); }

    static void kill_all(runqueue& queue) {
        while (runqueue_task* task = queue.active_.first())
            runqueue_task_kill(*task);
        cancel_pending(queue);
        uloop_timeout_cancel(queue.timer_);
    }

    static void abandon_all(runqueue& queue) {
        queue.active_.for_each([](runqueue_task& task) { remove(task); });
        queue.pending_.for_each([](runqueue_task& task) { remove(task); });
        uloop_timeout_cancel(queue.timer_);
    }

    static void set_stopped(runqueue& queue, bool stopped) { queue.stopped_ = stopped; }

private:
    static void cancel(runqueue_task& task) { runqueue_task_cancel(task); }

    static void defer(runqueue& queue, uloop_timeout::callback action) {
        queue.timer_.cb = action;
        uloop_timeout_set(queue.timer_, 1ms);
    }

    static void limit(runqueue_task& task, milliseconds timeout) {
        if (timeout > 0ms)
            uloop_timeout_set(task.timer_, timeout);
    }

    static bool may_start_another(const runqueue& queue) {
        return !queue.stopped_ && !queue.pending_.empty() &&
               (queue.max_running == runqueue::unlimited || queue.running_count_ < queue.max_running);
    }

    static void start(runqueue& queue, runqueue_task& task) {
        queue.active_.push_back(task);
        task.running_ = true;
        ++queue.running_count_;
        limit(task, task.run_timeout);
        task.kind.run();
    }

    static void schedule(runqueue& queue) {
        while (may_start_another(queue))
            start(queue, *queue.pending_.first());

        if (queue.empty_ || queue.has_tasks())
            return;
        queue.empty_ = true;
        if (queue.empty_cb)
            defer(queue, queue.empty_cb);
    }
};

// --- Tasks ---

runqueue_task::~runqueue_task() {
    if (queued())
        task_scheduler::kick(task_scheduler::remove(*this));
}

void runqueue_task::on_timeout() {
    if (cancelled_)
        runqueue_task_kill(*this);
    else
        runqueue_task_cancel(*this, cancel_type);
}

void runqueue_task_add(runqueue& queue, runqueue_task& task, bool running) {
    task_scheduler::add(queue, task, running, task_scheduler::position::last);
}

void runqueue_task_add_first(runqueue& queue, runqueue_task& task, bool running) {
    task_scheduler::add(queue, task, running, task_scheduler::position::first);
}

void runqueue_task_complete(runqueue_task& task) {
    if (!task.queued())
        return;
    runqueue& queue = task_scheduler::remove(task);
    if (task.complete)
        task.complete();
    task_scheduler::kick(queue);
}

void runqueue_task_cancel(runqueue_task& task, int type) {
    if (task.running())
        task_scheduler::cancel_running(task, type);
    else
        runqueue_task_complete(task);
}

void runqueue_task_kill(runqueue_task& task) {
    if (task.running() && task.kind.kill)
        task.kind.kill();
    runqueue_task_complete(task);
}

// --- Queues ---

runqueue::~runqueue() {
    task_scheduler::abandon_all(*this);
}

void runqueue_init(runqueue& queue) {
    task_scheduler::abandon_all(queue);
}

void runqueue_cancel_pending(runqueue& queue) {
    task_scheduler::cancel_pending(queue);
}

void runqueue_cancel_active(runqueue& queue) {
    task_scheduler::cancel_active(queue);
}

void runqueue_cancel(runqueue& queue) {
    runqueue_cancel_pending(queue);
    runqueue_cancel_active(queue);
}

void runqueue_kill(runqueue& queue) {
    task_scheduler::kill_all(queue);
}

void runqueue_stop(runqueue& queue) {
    task_scheduler::set_stopped(queue, true);
}

void runqueue_resume(runqueue& queue) {
    task_scheduler::set_stopped(queue, false);
    task_scheduler::kick(queue);
}

// --- Child processes ---

runqueue_process::runqueue_process() : child{[this](int) { runqueue_task_complete(*this); }} {
    kind = {
        .name = "process",
        .cancel = [this](int type) { runqueue_process_cancel_cb(*this, type); },
        .kill = [this] { runqueue_process_kill_cb(*this); },
    };
}

void runqueue_process_add(runqueue& queue, runqueue_process& task, pid_t pid) {
    if (uloop_process_add(task.child, pid) == 0)
        runqueue_task_add(queue, task, true);
}

// Only a child that is still watched is signalled: any other pid is unset, or may be someone else's by now.

void runqueue_process_cancel_cb(runqueue_process& task, int type) {
    if (task.child.pending())
        kill(task.child.pid, type != 0 ? type : SIGTERM);
}

void runqueue_process_kill_cb(runqueue_process& task) {
    if (uloop_process_delete(task.child) == 0)
        kill(task.child.pid, SIGKILL);
}

} // namespace vx
