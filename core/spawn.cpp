/*
 * Runs programs in forked children and turns their endings into exit codes. Signals are blocked
 * across the fork; the child then leaves the event loop, places its descriptors, sets its
 * variables and execs, while the parent gets the pid and has to reap it. The helpers at the end
 * chain spawning, reading and waiting, and block until the child is gone.
 */
#include "core/spawn.h"

#include "core/files.h"
#include "core/uloop.h"

#include <array>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>

namespace vx {

namespace {

constexpr int signal_exit_base = 128;

// Caught signals go back to their defaults. An ignored one other than SIGPIPE is left ignored, and
// stays so across an exec. Numbers that sigaction refuses are skipped.
void restore_default_actions() {
    for (int signo = 1; signo < NSIG; ++signo) {
        struct sigaction action{};
        if (sigaction(signo, nullptr, &action) < 0 || action.sa_handler == SIG_DFL)
            continue;
        if (action.sa_handler != SIG_IGN || signo == SIGPIPE)
            std::signal(signo, SIG_DFL);
    }
}

// Signals are held back until the child has dropped the parent's handlers: one sent to it at once would otherwise be
// swallowed by them, and be written to the parent's signal pipe.
sys_result<pid_t> fork_with_default_signals() {
    sigset_t all;
    sigset_t mask;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &mask);

    const pid_t pid = fork();
    // Saved at once, as the sigprocmask below may overwrite errno.
    const int error = errno;
    if (pid == 0) {
        restore_default_actions();
        // Only the child ends up with nothing blocked; the parent gets its former mask back.
        sigemptyset(&mask);
    }
    sigprocmask(SIG_SETMASK, &mask, nullptr);

    if (pid < 0)
        return std::unexpected{error};
    return pid;
}

bool redirect(const spawn_options& options) {
    std::array sources{options.input, options.output, options.error};

    // Every source is first copied above the standard descriptors, so that placing one cannot overwrite another.
    for (int& source : sources) {
        if (source == spawn_options::inherit)
            continue;
        if (source == spawn_options::dev_null)
            source = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        // With output 2 and error 1, the copies might be 3 and 4, and dup2 then swaps the two. The
        // copies close at the exec, but dup2 leaves that flag off its targets, so descriptors 0 to
        // 2 survive. A failed open leaves -1 here, which fcntl refuses.
        source = fcntl(source, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (source < 0)
            return false;
    }
    for (int target = 0; const int source : sources) {
        if (source != spawn_options::inherit && dup2(source, target) < 0)
            return false;
        ++target;
    }
    return true;
}

void set_environment(std::span<const std::string> entries) {
    for (const std::string& entry : entries) {
        // The name ends at the first '=', so "A=b=c" sets A to "b=c". An entry without '=' is
        // skipped.
        if (const auto [name, value] = split_once(entry, '='); value)
            setenv(std::string{name}.c_str(), std::string{*value}.c_str(), 1);
    }
}

} // namespace

sys_result<pid_t> fork_child(function_ref<int()> body) {
    const auto pid = fork_with_default_signals();
    if (pid == 0) {
        uloop_done();
        // _exit skips the exit handlers and the flushing of stdio buffers, which the child has
        // inherited and the parent will run itself.
        _exit(body());
    }
    return pid;
}

sys_result<pid_t> spawn(const command_line& command, const spawn_options& options) {
    return fork_child([&] {
        // A failed redirection ends like a failed exec: the caller sees only exec_failure_status.
        if (redirect(options)) {
            set_environment(options.environment);
            if (options.prepare)
                options.prepare();
            exec_command(command);
        }
        return options.exec_failure_status;
    });
}

void restore_default_signals() {
    restore_default_actions();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

int exec_command(const command_line& command) {
    if (command.empty())
        return errno = ENOENT;

    std::vector<char*> arguments;
    arguments.reserve(command.size() + 1);
    for (const std::string& word : command)
        arguments.push_back(const_cast<char*>(word.c_str()));
    // execvp finds the end of the arguments by this null. The pointers before it refer into
    // `command`, which has to outlive the call.
    arguments.push_back(nullptr);

    execvp(command.front().c_str(), arguments.data());
    return errno;
}

sys_result<int> wait_for_exit(pid_t pid) {
    int wait_status = 0;
    if (retry_on_eintr([&] { return waitpid(pid, &wait_status, 0); }) < 0)
        return last_error();
    return wait_status;
}

int exit_code(int wait_status) {
    return WIFSIGNALED(wait_status) ? signal_exit_base + WTERMSIG(wait_status) : WEXITSTATUS(wait_status);
}

sys_result<int> run_command(const command_line& command, const spawn_options& options) {
    return spawn(command, options).and_then(wait_for_exit).transform(exit_code);
}

sys_result<command_output> capture_command(const command_line& command, spawn_options options) {
    auto pipe = make_pipe();
    if (!pipe)
        return std::unexpected{pipe.error()};

    options.output = pipe->write.get();
    const auto pid = spawn(command, options);
    if (!pid)
        return std::unexpected{pid.error()};

    // While the parent holds a write end, read_all would never meet the end of the data.
    pipe->write.reset();
    auto text = read_all(pipe->read.get());
    // Closed before the wait: if reading failed early, a child still writing would otherwise block
    // on a full pipe and never end. The wait comes even then, so that the child is reaped.
    pipe->read.reset();
    const auto wait_status = wait_for_exit(*pid);
    if (!text || !wait_status)
        return std::unexpected{text ? wait_status.error() : text.error()};
    return command_output{exit_code(*wait_status), std::move(*text)};
}

} // namespace vx
