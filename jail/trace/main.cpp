// zedovo: runs a program under the tracer and writes the seccomp policy that allows the system calls that it and its
// descendants made. Called as seccomp-trace, it runs the program under its policy instead, and reports every call
// that the policy refuses.
#include "core/files.h"
#include "core/options.h"
#include "core/ulog.h"
#include "jail/trace/tracer.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

using namespace vx;
using namespace vx::jail;

namespace {

// Used for every failure of the tool itself, bad usage included. The exit status of the traced
// program is not passed on: a completed run returns 0.
constexpr int startup_failure = 255;

constexpr const char* trace_library = "/lib/libpreload-trace.so";
constexpr const char* seccomp_library = "/lib/libpreload-seccomp.so";

// A global because a signal handler receives no context. It stays 0 until the child is attached,
// and the handler tests for that since kill with pid 0 would signal the tracer's whole process
// group.
pid_t traced_child = 0;

// Passes the request on instead of ending the tracer, so that the trace goes on until the program
// exits and the policy still gets written.
void forward_term(int) {
    if (traced_child > 0)
        kill(traced_child, SIGTERM);
}

// A failed exec is told to the parent over `exec_failed`, which a successful one closes.
[[noreturn]] void run_child(trace_mode mode, const std::string& file, std::span<const zstring_view> command,
                            const unique_fd& exec_failed) {
    std::vector<std::string> environment;
    const char* preload = mode == trace_mode::trace ? trace_library : seccomp_library;
    // An existing preload list is kept behind ours: with /lib/a.so set, trace mode yields
    // LD_PRELOAD=/lib/libpreload-trace.so:/lib/a.so.
    if (const char* old = getenv("LD_PRELOAD"); old && *old)
        environment.push_back(strprintf("LD_PRELOAD=%s%s%s", preload, ":", old));
    else
        environment.push_back(strprintf("LD_PRELOAD=%s%s%s", preload, "", ""));
    if (mode == trace_mode::seccomp) {
        environment.push_back(strprintf("SECCOMP_FILE=%s", file.c_str()));
        environment.emplace_back("SECCOMP_TRACE=1"); // a refused call traps to us instead of killing
    }
    // The inherited values of the three variables are left out, so that each appears at most once.
    // In trace mode this also keeps SECCOMP_FILE, which may have named the output, away from the
    // program.
    for (char** variable = environ; *variable; ++variable) {
        const std::string_view entry = *variable;
        if (!entry.starts_with("LD_PRELOAD=") && !entry.starts_with("SECCOMP_FILE=") &&
            !entry.starts_with("SECCOMP_TRACE="))
            environment.emplace_back(entry);
    }
    // These pointers refer to the strings' own buffers, so the list of strings must be complete
    // first: adding another could reallocate it and leave the pointers dangling.
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const zstring_view word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    // In trace mode the preload library stops the program once the loader is done.
    if (mode == trace_mode::seccomp)
        raise(SIGSTOP);
    // Returns only on failure. There is no search through PATH, so the command has to be given as
    // a path.
    execve(argv[0], argv.data(), envp.data());
    // %m prints errno, so nothing that could change it may come between execve and this line.
    ulog(LOG_ERR, "failed to exec %s: %m\n", argv[0]);
    (void)write_all(exec_failed.get(), "!");
    // _exit rather than exit, so that the forked copy doesn't run the parent's exit handlers or
    // flush its stdio buffers.
    _exit(startup_failure);
}

// Chooses where the result goes. Tracing /bin/ls as pid 412 without a file gives /tmp/ls.412.json.
// In seccomp mode the file is the policy being enforced, so it is never the output: violations go
// to /tmp/ls.412.violations.json, and without any there is no path and nothing is written.
std::optional<std::string> output_path(trace_mode mode, const std::string& file, zstring_view program, pid_t child,
                                       bool violations) {
    const std::string name{base_name(program)};
    if (mode == trace_mode::trace)
        return file.empty() ? strprintf("/tmp/%s.%u.json", name.c_str(), static_cast<unsigned>(child)) : file;
    if (!violations)
        return std::nullopt;
    return strprintf("/tmp/%s.%u.violations.json", name.c_str(), static_cast<unsigned>(child));
}

int run(int argc, char** argv) {
    const trace_mode mode =
        std::string_view{argv[0]}.contains("seccomp-trace") ? trace_mode::seccomp : trace_mode::trace;
    ulog_open(ulog_automatic, LOG_DAEMON);
    std::string file;
    option_scanner options{argc, argv, "f:p:"};
    while (const auto option = options.next()) {
        switch (option->key) {
        case 'f':
            file = option->argument;
            break;
        case 'p':
            break; // accepted, and has no effect
        default:
            return startup_failure;
        }
    }
    const auto command = options.operands();
    if (command.empty())
        return startup_failure;
    // The option wins over the environment. What the file means depends on the mode: the output
    // when tracing, the policy to enforce in seccomp mode.
    if (file.empty())
        if (const char* from_environment = getenv("SECCOMP_FILE"))
            file = from_environment;
    const bool debug = getenv("TRACE_DEBUG") != nullptr;
    // Removed before the fork, so that the traced program doesn't inherit it.
    unsetenv("TRACE_DEBUG");
    if (!debug)
        ulog_threshold(LOG_INFO);

    auto exec_report = make_pipe(O_CLOEXEC);
    const pid_t child = exec_report ? fork() : -1;
    if (child < 0) {
        ulog(LOG_ERR, "failed to start %s\n", command.front().c_str());
        return startup_failure;
    }
    if (child == 0)
        run_child(mode, file, command, exec_report->write);
    // The parent must close its copy of the write end; otherwise the read after the trace would
    // never reach end of file and would hang after a successful exec.
    exec_report->write.reset();

    int status = 0;
    // WUNTRACED reports the stop of a child that isn't traced yet. In trace mode a failed exec
    // shows up here, as an exit instead of a stop.
    if (retry_on_eintr([&] { return waitpid(child, &status, WUNTRACED); }) < 0 || !WIFSTOPPED(status)) {
        ulog(LOG_ERR, "failed to start %s\n", command.front().c_str());
        return startup_failure;
    }
    tracer tracing{mode, file, debug};
    if (!tracing.attach(child)) {
        // The child is still stopped and nobody else would resume it; SIGKILL ends even a stopped
        // process.
        kill(child, SIGKILL);
        return startup_failure;
    }
    // Set before the handler is installed, so the handler never runs without a pid to forward to.
    traced_child = child;
    struct sigaction action{};
    action.sa_handler = forward_term;
    sigaction(SIGTERM, &action, nullptr);
    tracing.run();
    // The program may never have run: in seccomp mode the child is traced before its exec.
    if (char failed = 0; retry_on_eintr([&] { return read(exec_report->read.get(), &failed, 1); }) == 1)
        return startup_failure;

    // A copy, so the marks added below affect only the written policy.
    syscall_counts counts = tracing.counts();
    if (mode == trace_mode::trace)
        for (const std::string_view name : always_allowed)
            counts.mark_used(name);
    const auto path = output_path(mode, file, command.front(), child, tracing.violations() > 0);
    if (mode == trace_mode::seccomp && !path)
        return 0;
    const std::string policy = counts.policy(debug);
    if (!path) {
        fputs(policy.c_str(), stdout);
        return 0;
    }
    if (!write_file(*path, policy)) {
        ulog(LOG_ERR, "failed to open %s\n", path->c_str());
        return startup_failure;
    }
    ulog(LOG_INFO, "saving syscall trace to %s\n", path->c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return run(argc, argv);
}
