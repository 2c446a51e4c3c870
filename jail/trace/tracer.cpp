/*
 * Drives a program and its descendants through ptrace and records their system calls. Attaching
 * seizes a child that has already stopped itself and sets it going; the run loop then waits for
 * any tracee and hands each stop to a dispatcher, which must restart the tracee or it would stay
 * stopped. In trace mode tracees stop at every system call and the entries are counted; in seccomp
 * mode they run freely until the filter reports a call, which is then counted, logged and
 * cancelled. The set of known pids tells a new child's first stop from later ones.
 */
#include "jail/trace/tracer.h"

#include "core/files.h"
#include "core/ulog.h"

#include <cerrno>
#include <csignal>
#include <elf.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/wait.h>

namespace vx::jail {
namespace {

// Trace mode needs a stop at each system call; in seccomp mode the filter produces the stops of
// interest, so a plain continue is enough.
constexpr long restart_request(trace_mode mode) {
    return mode == trace_mode::trace ? PTRACE_SYSCALL : PTRACE_CONT;
}

// Cancels the call at the stop and makes it return -ENOSYS.
void cancel_syscall(pid_t pid) {
#if defined(__arm__)
    constexpr long set_syscall = 23; // PTRACE_SET_SYSCALL
    std::array<unsigned long, 18> registers{};
    iovec vector{registers.data(), sizeof registers};
    if (ptrace(PTRACE_GETREGSET, pid, NT_PRSTATUS, &vector) == 0) {
        // r0 carries the return value.
        registers[0] = static_cast<unsigned long>(-ENOSYS);
        ptrace(PTRACE_SETREGSET, pid, NT_PRSTATUS, &vector);
    }
    // The call number is not among the general registers here, so it takes a request of its own.
    // No call has number -1, so the kernel runs none.
    ptrace(static_cast<__ptrace_request>(set_syscall), pid, nullptr, reinterpret_cast<void*>(-1L));
#elif defined(__x86_64__)
    std::array<unsigned long long, 27> registers{};
    iovec vector{registers.data(), sizeof registers};
    if (ptrace(PTRACE_GETREGSET, pid, NT_PRSTATUS, &vector) == 0) {
        // The kernel takes the call number from orig_rax, and -1 matches no call. What the program
        // sees as the result is rax, so both have to be set.
        registers[15] = static_cast<unsigned long long>(-1);      // orig_rax
        registers[10] = static_cast<unsigned long long>(-ENOSYS); // rax
        ptrace(PTRACE_SETREGSET, pid, NT_PRSTATUS, &vector);
    }
#else
#error "no way to cancel a system call on this architecture"
#endif
}

std::string command_line(pid_t pid) {
    constexpr size_t limit = 199;
    // Arguments in this file are separated and ended by NUL bytes: "/bin/ls\0-l\0" loses its last
    // NUL and becomes "/bin/ls -l". The text can be empty, for instance for a zombie.
    auto text = read_file(strprintf("/proc/%d/cmdline", pid), limit);
    if (!text || text->empty())
        return "unknown?";
    std::string line = text->substr(0, limit);
    while (!line.empty() && line.back() == '\0')
        line.pop_back();
    std::ranges::replace(line, '\0', ' ');
    return line;
}

} // namespace

bool tracer::attach(pid_t child) {
    first_ = child;
    // TRACESYSGOOD marks system call stops with bit 0x80, which the dispatcher relies on. The
    // fork, vfork and clone options make the kernel attach new children and threads by itself.
    const long options = mode_ == trace_mode::trace
                             ? PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE
                             : PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE | PTRACE_O_TRACESECCOMP;
    // Seizing doesn't stop the child, so the caller must have waited for it to stop before the
    // restart below can work.
    if (ptrace(PTRACE_SEIZE, child, nullptr, reinterpret_cast<void*>(options)) < 0) {
        ulog(LOG_ERR, "PTRACE_SEIZE: %m\n");
        return false;
    }
    tracees_.insert(child);
    if (ptrace(static_cast<__ptrace_request>(restart_request(mode_)), child, nullptr,
               reinterpret_cast<void*>(SIGCONT)) < 0) {
        ulog(LOG_ERR, "ptrace_restart: %m\n");
        return false;
    }
    kill(child, SIGCONT); // ends the group stop
    return true;
}

void tracer::run() {
    for (;;) {
        int status = 0;
        // __WALL also waits for threads and other clone children that don't report with SIGCHLD.
        const pid_t pid = waitpid(-1, &status, __WALL);
        if (pid < 0) {
            if (errno == EINTR)
                continue;
            return; // no tracee is left
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            // The end of the first child ends the trace, even if descendants are still running;
            // what they do afterwards is not counted.
            if (pid == first_)
                return;
            if (debug_)
                ulog(LOG_DEBUG, "Child %d exited\n", pid);
            tracees_.erase(pid);
            continue;
        }
        if (WIFSTOPPED(status))
            on_stop(pid, status);
    }
}

// Resumes a stopped tracee and delivers the signal, or none for 0. The result is ignored: a tracee
// that was killed meanwhile is reported by the next wait.
void tracer::restart(pid_t pid, int signo) {
    ptrace(static_cast<__ptrace_request>(restart_request(mode_)), pid, nullptr,
           reinterpret_cast<void*>(static_cast<long>(signo)));
}

void tracer::on_stop(pid_t pid, int status) {
    const int signo = WSTOPSIG(status);
    // Event stops carry the event above the low 16 bits. A fork stop has status 0x1057f: signal 5
    // (SIGTRAP) and event 1.
    const int event = status >> 16;
    if (!tracees_.contains(pid)) {
        // A new child, perhaps before the event that announces it.
        tracees_.insert(pid);
        return restart(pid, 0);
    }
    if (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK || event == PTRACE_EVENT_CLONE) {
        unsigned long child = 0;
        if (ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &child) == 0) {
            if (debug_)
                ulog(LOG_DEBUG, "Tracing new child %lu\n", child);
            // Either the parent's event or the child's own first stop may come first. Insertion
            // succeeds only if the child is still unknown, so one that has been restarted already
            // is left alone.
            if (tracees_.insert(static_cast<pid_t>(child)).second)
                restart(static_cast<pid_t>(child), 0);
        }
        return restart(pid, 0);
    }
    if (event == PTRACE_EVENT_SECCOMP) {
        on_seccomp(pid);
        return restart(pid, 0);
    }
    // A system call stop, 0x85 rather than a plain SIGTRAP. Such stops come on entry and on exit;
    // only the entry is counted, or each call would count twice.
    if (signo == (SIGTRAP | 0x80)) {
        __ptrace_syscall_info info{};
        if (ptrace(static_cast<__ptrace_request>(PTRACE_GET_SYSCALL_INFO), pid, reinterpret_cast<void*>(sizeof info),
                   &info) > 0 &&
            info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            const auto number = static_cast<uint32_t>(info.entry.nr);
            counts_.count(number);
            if (debug_) {
                if (const auto name = syscall_name(number))
                    ulog(LOG_DEBUG, "%.*s()\n", static_cast<int>(name->size()), name->data());
                else
                    ulog(LOG_DEBUG, "syscal(%u)\n", number);
            }
        }
        return restart(pid, 0);
    }
    if (event == 0) {
        if (debug_)
            ulog(LOG_DEBUG, "Injecting signal %d into pid %d\n", signo, pid);
        // The signal was held back by the stop and has to be handed over again, or the program
        // would never receive it.
        return restart(pid, signo);
    }
    // Other event stops, such as a seized child's first one when its pid is known already. Their
    // signal number describes the stop and must not be delivered.
    restart(pid, 0);
}

// Handles a call that the filter refused. The number is read before the call is cancelled, because
// cancelling overwrites it in the registers. The tracee stays stopped throughout, so its command
// line can still be read; the caller restarts it.
void tracer::on_seccomp(pid_t pid) {
    __ptrace_syscall_info info{};
    if (ptrace(static_cast<__ptrace_request>(PTRACE_GET_SYSCALL_INFO), pid, reinterpret_cast<void*>(sizeof info),
               &info) <= 0)
        return;
    const auto number = static_cast<uint32_t>(info.seccomp.nr);
    cancel_syscall(pid);
    if (violations_ < INT32_MAX)
        ++violations_;
    // Without system call stops, seccomp mode counts only here, so its report lists just the
    // refused calls.
    counts_.count(number);
    const std::string line = command_line(pid);
    if (const auto name = syscall_name(number))
        ulog(LOG_ERR, "%s[%u] tried to call non-whitelisted syscall: %.*s (see %s)\n", line.c_str(),
             static_cast<unsigned>(pid), static_cast<int>(name->size()), name->data(), policy_file_.c_str());
    else
        ulog(LOG_ERR, "%s[%u] tried to call non-whitelisted syscall: %u (see %s)\n", line.c_str(),
             static_cast<unsigned>(pid), number, policy_file_.c_str());
}

} // namespace vx::jail
