/*
 * Drives a queue with room for one running task, and compares what its callbacks did with the
 * expected text. Tasks a, b and c note each run, cancel, kill and completion in a shared list,
 * which settled() returns and empties after turning the loop. The later tests use real child
 * processes, whose exit has to reach the queue through the same loop.
 */
#include "core/files.h"
#include "core/runqueue.h"
#include "core/spawn.h"
#include "core/tests/run_until.h"

#include <csignal>
#include <gmock/gmock.h>
#include <sys/wait.h>

namespace vx {
namespace {

class task_queue : public testing::Test {
protected:
    task_queue() {
        for (auto [task, name] : {std::pair{&a, 'a'}, {&b, 'b'}, {&c, 'c'}}) {
            task->kind.run = [this, name] { note("run", name); };
            task->kind.cancel = [this, name](int) { note("cancel", name); };
            task->kind.kill = [this, name] { note("kill", name); };
            task->complete = [this, name] { note("done", name); };
        }
    }

    void note(std::string_view event, char task) { events.push_back(concat(event, ' ', task)); }

    // Everything that has happened since the last call, with the loop given time for all that is due.
    std::string settled() {
        // The second round leaves time for whatever the callbacks of the first have set off.
        run_for(2ms);
        run_for(2ms);
        return join(std::exchange(events, {}), ", ");
    }

    // Members are destroyed from the last to the first: the tasks go before the queue, the queue
    // before the list its callback writes to, and the loop goes last.
    uloop_scope loop;
    std::vector<std::string> events;
    runqueue queue{1, [this] { events.emplace_back("empty"); }};
    runqueue_task a, b, c;
};

TEST_F(task_queue, tasks_start_from_the_loop_in_order_and_within_the_limit) {
    runqueue_task_add(queue, a);
    runqueue_task_add(queue, b);
    // Task a is queued already, so this adds nothing: later it runs once, and still ahead of b.
    runqueue_task_add(queue, a);
    runqueue_task_add_first(queue, c);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(settled(), "run c");

    // A stopped queue still accepts the completion of c, but gives the free place to nobody until
    // it is resumed.
    runqueue_stop(queue);
    runqueue_task_complete(c);
    EXPECT_EQ(settled(), "done c");
    queue.max_running = runqueue::unlimited;
    runqueue_resume(queue);
    EXPECT_EQ(settled(), "run a, run b");

    runqueue_task_complete(b);
    runqueue_task_complete(a);
    EXPECT_EQ(settled(), "done b, done a, empty");
    // Neither completing a task that has left the queue nor resuming an empty queue may report
    // anything a second time.
    runqueue_task_complete(a);
    runqueue_resume(queue);
    EXPECT_EQ(settled(), "");
}

TEST_F(task_queue, cancelling_completes_pending_tasks_and_asks_running_ones) {
    // With true the task counts as running from the start, so no "run a" is noted and b has to
    // wait.
    runqueue_task_add(queue, a, true);
    runqueue_task_add(queue, b);
    runqueue_cancel(queue);
    EXPECT_EQ(settled(), "done b, cancel a");

    runqueue_task_add(queue, c);
    runqueue_kill(queue);
    EXPECT_EQ(settled(), "kill a, done a, done c");
}

TEST_F(task_queue, a_destroyed_task_gives_up_its_place_and_one_that_cannot_run_gets_none) {
    {
        // It has no run callback, so the queue refuses it as a pending task. Added as already
        // running it does take the only place, and a waits until the end of this block destroys
        // it.
        runqueue_task without_run;
        runqueue_task_add(queue, without_run);
        EXPECT_FALSE(without_run.queued());
        runqueue_task_add(queue, without_run, true);
        runqueue_task_add(queue, a);
        EXPECT_EQ(settled(), "");
    }
    EXPECT_EQ(settled(), "run a");
}

TEST_F(task_queue, a_child_that_exits_completes_its_task) {
    runqueue_process task;
    runqueue_process_add(queue, task, *fork_child([] { return 0; }));
    EXPECT_TRUE(task.running());
    run_until([&] { return !task.queued(); });
    EXPECT_EQ(settled(), "empty");
}

TEST_F(task_queue, a_child_that_ignores_sigterm_is_killed_and_reaped) {
    // Started beforehand, and blocked signals stay pending: so its speed does not matter.
    const pipe_ends ready = *make_pipe();
    // With every signal blocked, sigwait() takes the SIGTERM without dying of it, and after that
    // only SIGKILL can end the pause().
    const pid_t pid = *fork_child([&] {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, nullptr);
        write_all(ready.write.get(), "r");
        int signal = 0;
        sigwait(&all, &signal);
        write_all(ready.write.get(), signal == SIGTERM ? "t" : "?");
        return pause();
    });
    // A failed read gives 0, which matches none of the letters the child sends.
    const auto next_report = [&] {
        std::array<uint8_t, 1> report{};
        return read_full(ready.read.get(), report) ? report[0] : 0;
    };
    ASSERT_EQ(next_report(), 'r');

    int status = 0;
    // A second watcher on the same child keeps the wait status.
    uloop_process witness{[&](int wait_status) { status = wait_status; }};
    uloop_process_add(witness, pid);
    runqueue_process task;
    task.run_timeout = 20ms;
    task.cancel_timeout = 30ms;
    const auto start = [&] { runqueue_process_add(queue, task, pid); };
    const auto cancel = [&](int type) {
        runqueue_process_cancel_cb(task, type);
        EXPECT_EQ(next_report(), 't');
    };
    task.kind.run = [&] { start(); };
    task.kind.cancel = [&](int type) { cancel(type); };

    const auto began = uloop_clock::now();
    runqueue_task_add(queue, task);
    run_until([&] { return !witness.pending(); });
    // The run timeout of 20 ms and the cancel timeout of 30 ms follow one another, 50 ms in all;
    // the bound leaves 2 ms of slack.
    EXPECT_GE(uloop_clock::now() - began, 48ms);
    EXPECT_EQ(exit_code(status), 128 + SIGKILL);
    EXPECT_FALSE(task.queued());
    // The answer would be 0 for a living child and the pid for an unreaped one; -1 means that no
    // such child is left.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
}

TEST_F(task_queue, a_process_task_without_a_child_signals_nobody) {
    setpgid(0, 0); // pid 0 would be this group
    runqueue_process task;
    runqueue_task_add(queue, task, true);
    // Surviving this call is part of the check, since kill() with pid 0 would signal the test's
    // own process group.
    runqueue_task_kill(task);
    EXPECT_FALSE(task.queued());
}

} // namespace
} // namespace vx
