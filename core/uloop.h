// The event loop: descriptors, timers, child processes and signals, served one callback at a time in one thread.
//
// There is one loop in a process. Its records are members of the objects that they serve; the loop links them and
// never allocates. A record that is destroyed leaves the loop, and a callback may destroy any record, its own
// included. A callback may also run the loop again. No callback ever runs inside a signal handler.
//
// The handlers do not restart system calls, so blocking calls must retry on EINTR (see core/result.h).
#pragma once

#include "core/delegate.h"
#include "core/export.h"
#include "core/list.h"
#include "core/owner.h"
#include "core/unique_fd.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace vx {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// CLOCK_MONOTONIC, the time of all timers.
struct VX_EXPORT uloop_clock {
    using duration = std::chrono::microseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<uloop_clock>;
    static constexpr bool is_steady = true;

    [[nodiscard]] static time_point now();
};

class event_loop;

// --- Running ---

// Set to end the innermost run after the current callback, and with it the runs around it. Each run clears it first.
VX_EXPORT extern std::atomic<bool> uloop_cancelled;
// Cleared before uloop_init by a program that reaps its own children.
VX_EXPORT extern bool uloop_handle_sigchld;

// Needed before a descriptor is added; a second call does no harm. Where they have their default action, SIGINT and
// SIGTERM now end the loop and SIGPIPE is ignored. Returns 0 or -1.
VX_EXPORT int uloop_init();

// Restores the handlers, closes the loop's descriptors and drops all timers and process watchers. Safe in a forked
// child: the parent's registrations stay as they are.
VX_EXPORT void uloop_done();

// With a negative timeout, runs until cancelled. Otherwise makes one pass (due timers, ended children, then at most
// one descriptor, waited for no longer than the timeout). Returns 0, or the signal that ended the run.
VX_EXPORT int uloop_run_timeout(milliseconds timeout);

inline int uloop_run() {
    return uloop_run_timeout(-1ms);
}

inline void uloop_end() {
    uloop_cancelled = true;
}

// Whether a run is active and has been asked to end.
[[nodiscard]] VX_EXPORT bool uloop_cancelling();

// Milliseconds until the first timer, at least 0; -1 when none is pending.
[[nodiscard]] VX_EXPORT int uloop_get_next_timeout();

// uloop_init and uloop_done for a scope. Declare it before the objects that use the loop.
class uloop_scope : pinned {
public:
    uloop_scope() : ready_{uloop_init() == 0} {}
    ~uloop_scope() { uloop_done(); }

    explicit operator bool() const { return ready_; }

private:
    bool ready_;
};

// --- Descriptors ---

inline constexpr unsigned ULOOP_READ = 0x01;
inline constexpr unsigned ULOOP_WRITE = 0x02;
// Events that a nested run fetches while the callback is running are delivered when it has returned.
inline constexpr unsigned ULOOP_EDGE_TRIGGER = 0x04;
// Leaves the descriptor in blocking mode.
inline constexpr unsigned ULOOP_BLOCKING = 0x08;
// Keeps the descriptor registered after an error or hang-up. Without it the callback is called one last time.
inline constexpr unsigned ULOOP_ERROR_CALLBACK = 0x40;

// Watches a descriptor that someone else owns. Declare it after that unique_fd, so that it leaves the loop first.
class VX_EXPORT uloop_fd : pinned {
public:
    using callback = delegate<void(unsigned events)>; // ULOOP_READ and ULOOP_WRITE

    uloop_fd() = default;
    explicit uloop_fd(callback on_event, int descriptor = -1) : cb{on_event}, fd{descriptor} {}
    ~uloop_fd();

    [[nodiscard]] bool registered() const { return flags_ != 0; }
    [[nodiscard]] unsigned flags() const { return flags_; }

    callback cb;
    int fd = -1;
    bool eof = false;   // the peer has stopped sending
    bool error = false; // an error or a hang-up was reported

private:
    friend class event_loop;
    unsigned flags_ = 0;
};

// Registers the descriptor or changes its flags; flags with neither ULOOP_READ nor ULOOP_WRITE delete it. 0 or -1.
VX_EXPORT int uloop_fd_add(uloop_fd& watcher, unsigned flags);
// Also forgets the events already fetched for it.
VX_EXPORT int uloop_fd_delete(uloop_fd& watcher);

// Told of each change to a registration (flags 0: deleted), for a program that mirrors them into another loop.
VX_EXPORT extern delegate<void(uloop_fd&, unsigned flags)> uloop_fd_set_cb;

// --- One-shot timers ---

class uloop_timeout : list_node<> {
public:
    using callback = delegate<void()>;

    uloop_timeout() = default;
    explicit uloop_timeout(callback on_expiry) : cb{on_expiry} {}

    [[nodiscard]] bool pending() const { return linked(); }

    callback cb;
    uloop_clock::time_point time;

private:
    friend class event_loop;
    friend class intrusive_list<uloop_timeout>;
};

// Arms the timer anew. Timers that fall due in the same millisecond fire in the order they were armed.
VX_EXPORT int uloop_timeout_set(uloop_timeout& timer, milliseconds delay);
// Arms the timer for its `time`; -1 when it is pending already.
VX_EXPORT int uloop_timeout_add(uloop_timeout& timer);
// -1 when it was not pending.
VX_EXPORT int uloop_timeout_cancel(uloop_timeout& timer);
// Milliseconds, negative when overdue; -1 when not pending.
[[nodiscard]] VX_EXPORT int64_t uloop_timeout_remaining64(const uloop_timeout& timer);
[[nodiscard]] VX_EXPORT int uloop_timeout_remaining(const uloop_timeout& timer);

// --- Periodic timers ---

// A late callback is called once, however many periods have passed; `expirations` counts them all.
class VX_EXPORT uloop_interval {
public:
    using callback = delegate<void()>;

    uloop_interval() = default;
    explicit uloop_interval(callback on_expiry) : cb{on_expiry} {}

    callback cb;
    uint64_t expirations = 0;

private:
    friend class event_loop;
    void on_readable(unsigned events);

    unique_fd timer_;
    uloop_fd watcher_{bind<&uloop_interval::on_readable>(this)};
};

VX_EXPORT int uloop_interval_set(uloop_interval& interval, milliseconds period);
VX_EXPORT int uloop_interval_cancel(uloop_interval& interval);
// Milliseconds; -1 when not armed.
[[nodiscard]] VX_EXPORT int64_t uloop_interval_remaining(const uloop_interval& interval);

// --- Child processes ---

// The loop reaps every child, watched or not. A watcher is no longer pending when it is called.
class uloop_process : list_node<> {
public:
    using callback = delegate<void(int wait_status)>;

    uloop_process() = default;
    explicit uloop_process(callback on_exit) : cb{on_exit} {}

    [[nodiscard]] bool pending() const { return linked(); }

    callback cb;
    pid_t pid = 0;

private:
    friend class event_loop;
    friend class intrusive_list<uloop_process>;
};

// -1 when it is pending already.
VX_EXPORT int uloop_process_add(uloop_process& watcher, pid_t pid);
// -1 when it was not pending.
VX_EXPORT int uloop_process_delete(uloop_process& watcher);

// --- Signals ---

// Several deliveries between two passes make one call. A signal gets its old action back when its last watcher goes.
class VX_EXPORT uloop_signal : list_node<> {
public:
    using callback = delegate<void()>;

    uloop_signal() = default;
    explicit uloop_signal(callback on_signal) : cb{on_signal} {}
    ~uloop_signal();

    [[nodiscard]] bool pending() const { return linked(); }
    [[nodiscard]] int signo() const { return signo_; }

    callback cb;

private:
    friend class event_loop;
    friend class intrusive_list<uloop_signal>;

    int signo_ = 0;
    bool due_ = false;
};

// -1 when it is pending already, or the signal cannot be caught.
VX_EXPORT int uloop_signal_add(uloop_signal& watcher, int signo);
// -1 when it was not pending.
VX_EXPORT int uloop_signal_delete(uloop_signal& watcher);

} // namespace vx
