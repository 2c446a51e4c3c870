/*
 * Works through a list of hooks as child processes under the event loop. next() starts one hook
 * and returns; the exit callback calls it again, until the list is used up and the continuation
 * runs. Hooks that cannot be started are reported and passed over in the same loop.
 * run_hooks_and_wait wraps this for a caller that has to block, by running the loop itself until
 * the continuation has fired.
 */
#include "jail/vozez/hooks.h"

#include "core/spawn.h"
#include "jail/vozez/log.h"

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vx::jail {
namespace {

// The result borrows the strings' storage, so the texts must outlive it and stay unchanged until
// exec. The closing null is what execve takes as the end of the list.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (const std::string& text : texts)
        list.push_back(const_cast<char*>(text.c_str()));
    list.push_back(nullptr);
    return list;
}

// For hooks that never became a process, which is why the pid shown is 0.
void report(int wait_status) {
    if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) != 0)
        jail_error("jail: hook (%d) exited with exit: %d\n", 0, WEXITSTATUS(wait_status));
    else if (WIFSIGNALED(wait_status))
        jail_error("jail: hook (%d) exited with signal: %d\n", 0, WTERMSIG(wait_status));
}

} // namespace

void hook_runner::run(std::span<const hook> hooks, continuation done) {
    // Only a view is kept, so the caller's list has to stay alive until `done` has run. With an
    // empty list, or when no hook can be started, `done` runs before this returns.
    hooks_ = hooks;
    current_ = 0;
    done_ = done;
    next();
}

void hook_runner::next() {
    while (current_ < hooks_.size()) {
        // The index moves on before anything can fail, so each `continue` goes to the next hook
        // instead of trying the same one again.
        const hook& each = hooks_[current_++];
        struct stat status{};
        if (stat(each.path.c_str(), &status) < 0) {
            // Builds a wait status by hand: W_EXITCODE(2, 0) is 2 << 8 = 512, which report() reads
            // as a normal exit with 2.
            report(W_EXITCODE(2, 0));
            continue;
        }
        if ((status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
            report(W_EXITCODE(1, 0));
            continue;
        }
        jail_info("jail: executing hook %s\n", each.path.c_str());
        const std::vector<std::string> arguments = each.args.empty() ? std::vector<std::string>{each.path} : each.args;
        const auto argv = pointers(arguments);
        const auto envp = pointers(each.env);
        const auto pid = fork_child([&] {
            execve(each.path.c_str(), argv.data(), envp.data());
            // Kept before logging, which may change errno.
            const int error = errno;
            jail_error("jail: execve error %m\n");
            return error;
        });
        if (!pid) {
            jail_error("jail: hook fork error\n");
            continue;
        }
        uloop_process_add(process_, *pid);
        if (each.timeout > 0)
            uloop_timeout_set(timeout_, std::chrono::seconds{each.timeout});
        return;
    }
    if (done_)
        done_();
}

void hook_runner::on_exit(int wait_status) {
    // Otherwise the old limit could fire during the next hook and kill that one.
    uloop_timeout_cancel(timeout_);
    if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) != 0)
        jail_error("jail: hook (%d) exited with exit: %d\n", process_.pid, WEXITSTATUS(wait_status));
    else if (WIFSIGNALED(wait_status))
        jail_error("jail: hook (%d) exited with signal: %d\n", process_.pid, WTERMSIG(wait_status));
    next();
}

void hook_runner::kill_after(std::chrono::milliseconds grace) {
    // The limit is only ever shortened. With 10 s left and a grace of 5 s it becomes 5 s; with 3 s
    // left it stays as it is.
    if (running() && (!timeout_.pending() || uloop_timeout_remaining64(timeout_) > grace.count()))
        uloop_timeout_set(timeout_, grace);
}

void hook_runner::on_timeout() {
    jail_error("jail: hook process failed to stop, sending SIGKILL\n");
    kill(process_.pid, SIGKILL);
}

void run_hooks_and_wait(std::span<const hook> hooks) {
    if (hooks.empty())
        return;
    bool finished = false;
    hook_runner runner;
    runner.run(hooks, [&finished] {
        finished = true;
        uloop_end();
    });
    // The loop may return for reasons other than the last hook, so the flag decides. It is also
    // set already when no hook could be started, and then the loop is not entered.
    while (!finished)
        uloop_run();
}

} // namespace vx::jail
