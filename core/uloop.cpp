/*
 * Runs one process-wide event loop on epoll for descriptors, timers, intervals, child processes
 * and signals. The uloop_ functions forward to a single event_loop, which keeps the callers' own
 * records in its lists and in epoll rather than copies. Each pass runs due timers, reaps children,
 * waits if no reports are left over, and then makes at most one descriptor callback. Signal
 * handlers only set atomics and write to a pipe that the loop watches like any other descriptor,
 * so callbacks run outside signal context. uloop_init has to come before descriptors are added,
 * and callbacks may start nested runs.
 */
#include "core/uloop.h"

#include "core/files.h"
#include "core/result.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <climits>
#include <csignal>
#include <ctime>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <sys/wait.h>

namespace vx {

std::atomic<bool> uloop_cancelled{false};
// Read both by init and by done, so it should hold the same value at both for the SIGCHLD handler
// to be taken out again.
bool uloop_handle_sigchld = true;
// Told the new flags after epoll has accepted them, and 0 when a watcher is about to be
// unregistered.
delegate<void(uloop_fd&, unsigned)> uloop_fd_set_cb;

namespace {

constexpr size_t events_per_wait = 10;
constexpr int highest_signal = 64;
constexpr unsigned event_bits = ULOOP_READ | ULOOP_WRITE;

// All that the signal handlers touch, besides uloop_cancelled.
std::atomic<int> wake_pipe{-1};
std::atomic<int> stop_signal{0};
std::atomic<bool> children_ended{false};

// A signal may interrupt code that is about to read errno, so it is put back. The flag is set
// before the write, so a loop woken by the byte finds it. The pipe does not block, so a full one
// cannot hang the handler.
void wake_handler(int signo) {
    const int saved_errno = errno;
    if (signo == SIGCHLD)
        children_ended = true;
    const auto byte = static_cast<uint8_t>(signo);
    retry_on_eintr([&] { return ::write(wake_pipe, &byte, 1); });
    errno = saved_errno;
}

void stop_handler(int signo) {
    stop_signal = signo;
    // Set before the pipe is written, so that the wait it ends is followed by a check that sees
    // it.
    uloop_cancelled = true;
    wake_handler(signo);
}

bool set_handler(int signo, sighandler_t handler) {
    // Zeroed flags mean no SA_RESTART: blocking calls elsewhere in the program can return EINTR
    // when one of these signals arrives.
    struct sigaction action{};
    action.sa_handler = handler;
    return sigaction(signo, &action, nullptr) == 0;
}

// Replaces a handler only while the expected one is in place, so a handler that the program
// installed itself is left alone.
void swap_handler(int signo, sighandler_t expected, sighandler_t wanted) {
    struct sigaction current{};
    if (sigaction(signo, nullptr, &current) == 0 && current.sa_handler == expected)
        set_handler(signo, wanted);
}

// Timers are compared to the millisecond, cut towards zero.
int64_t milliseconds_between(uloop_clock::time_point from, uloop_clock::time_point to) {
    // With 0.9 ms still to go the count is 0, which run_due_timers takes as due.
    return std::chrono::duration_cast<milliseconds>(to - from).count();
}

int clamp_to_int(int64_t value) {
    // Thirty days are 2,592,000,000 ms, more than an int holds, and become INT_MAX instead of
    // wrapping to a negative number, which would mean no limit.
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

uint32_t epoll_interest(unsigned flags) {
    uint32_t interest = 0;
    // EPOLLRDHUP reports that the peer has finished sending, which sets `eof`. Errors and hang-ups
    // need no bit here: epoll always reports them.
    if (flags & ULOOP_READ)
        interest |= EPOLLIN | EPOLLRDHUP;
    if (flags & ULOOP_WRITE)
        interest |= EPOLLOUT;
    if (flags & ULOOP_EDGE_TRIGGER)
        interest |= EPOLLET;
    return interest;
}

// Takes a record off its list; -1 when it was on none.
int withdraw(list_node<>& record) {
    if (!record.linked())
        return -1;
    record.unlink();
    return 0;
}

} // namespace

// Holds the state behind the uloop_ functions. Linked records must stay at their address, as the
// lists and epoll refer to them directly. Every loop that makes callbacks is written so that the
// callback may remove or re-add its own record.
class event_loop {
public:
    int init();
    void done();
    int run(milliseconds timeout);
    [[nodiscard]] bool running() const { return depth_ > 0; }

    int add(uloop_fd& watcher, unsigned flags);
    int remove(uloop_fd& watcher);

    int add(uloop_timeout& timer);
    static int remove(uloop_timeout& timer) { return withdraw(timer); }
    [[nodiscard]] int next_timeout() const;

    int arm(uloop_interval& interval, milliseconds period);
    int disarm(uloop_interval& interval);
    static int timer_descriptor(const uloop_interval& interval) { return interval.timer_.get(); }

    int add(uloop_process& watcher, pid_t pid);
    static int remove(uloop_process& watcher) { return withdraw(watcher); }

    int add(uloop_signal& watcher, int signo);
    int remove(uloop_signal& watcher);

private:
    struct fetched_event {
        uloop_fd* watcher; // null once it was deleted
        unsigned events;
    };

    // A descriptor callback that is running, perhaps with a nested run on top of it.
    struct callback_frame {
        uloop_fd* watcher; // null once it was deleted
        callback_frame* outer;
        unsigned buffered_events = 0;
        bool buffered = false; // also when only an error or a hang-up came, with no events
    };

    void run_due_timers();
    void reap_children();
    void fetch_events(int wait_ms);
    void dispatch_one();
    void deliver(uloop_fd& watcher, unsigned events);
    void dispatch_signals(unsigned events);
    int unregister(uloop_fd& watcher);
    [[nodiscard]] callback_frame* frame_of(const uloop_fd& watcher) const;

    unique_fd epoll_;
    pipe_ends signal_pipe_;
    uloop_fd signal_watcher_;

    intrusive_list<uloop_timeout> timers_; // by expiry
    intrusive_list<uloop_process> processes_;
    intrusive_list<uloop_signal> signals_; // by number
    // What each signal did before the first watcher took it over, indexed by signal number. An
    // empty slot means there is nothing to put back.
    std::array<std::optional<struct sigaction>, highest_signal + 1> displaced_actions_{};

    std::array<fetched_event, events_per_wait> fetched_{};
    // The part of fetched_ still to be delivered. As a member it is shared by nested runs: an
    // inner run carries on with the reports that the outer one fetched.
    std::span<fetched_event> undispatched_;
    callback_frame* innermost_frame_ = nullptr;
    int depth_ = 0;
};

namespace {

// Never destroyed: records may outlive every other static object, and a forked child that exits must not take the
// parent's signal pipe out of the epoll instance that they share.
union immortal_loop {
    // Being constexpr, it lets the loop be ready before any dynamic initialisation, so static
    // objects elsewhere may already use it.
    constexpr immortal_loop() : loop{} {}
    ~immortal_loop() {} // NOLINT(modernize-use-equals-default): that would delete it

    event_loop loop;
};

constinit immortal_loop storage;
constexpr event_loop& loop = storage.loop;

} // namespace

// --- Running ---

int event_loop::init() {
    // A repeated call keeps the epoll instance and pipe it finds, and only looks at the signal
    // handlers again.
    if (!epoll_)
        epoll_.reset(epoll_create1(EPOLL_CLOEXEC));
    if (!epoll_)
        return -1;

    if (!signal_pipe_.read) {
        // The read end must not block either: dispatch_signals reads until nothing is left.
        auto pipe = make_pipe(O_NONBLOCK);
        if (!pipe) {
            done();
            return -1;
        }
        signal_pipe_ = std::move(*pipe);
        // Set before the handlers go in, so that they find a valid descriptor from their first
        // signal.
        wake_pipe = signal_pipe_.write.get();
        signal_watcher_.cb = bind<&event_loop::dispatch_signals>(this);
        signal_watcher_.fd = signal_pipe_.read.get();
        add(signal_watcher_, ULOOP_READ);
    }

    swap_handler(SIGINT, SIG_DFL, stop_handler);
    swap_handler(SIGTERM, SIG_DFL, stop_handler);
    // A write to a closed pipe or socket then fails with EPIPE instead of ending the process.
    // done() leaves this in place.
    swap_handler(SIGPIPE, SIG_DFL, SIG_IGN);
    if (uloop_handle_sigchld)
        swap_handler(SIGCHLD, SIG_DFL, wake_handler);
    return 0;
}

void event_loop::done() {
    swap_handler(SIGINT, stop_handler, SIG_DFL);
    swap_handler(SIGTERM, stop_handler, SIG_DFL);
    if (uloop_handle_sigchld)
        swap_handler(SIGCHLD, wake_handler, SIG_DFL);

    // Epoll is closed first: in a forked child, deleting the watcher would delete the parent's.
    epoll_.reset();
    remove(signal_watcher_);
    // Cleared before the pipe is closed: a wake_handler still installed for a uloop_signal must
    // not write to a descriptor number that has been reused.
    wake_pipe = -1;
    signal_pipe_ = {};

    // If done() is called from a callback, the pass that is running has no old reports left to
    // deliver.
    undispatched_ = {};
    timers_.clear();
    processes_.clear();
}

// A negative timeout runs until cancelled. Any other makes a single pass that waits at most that
// long, and zero only polls. Returns the signal that stopped the loop, or 0.
int event_loop::run(milliseconds timeout) {
    const int limit = clamp_to_int(timeout.count());

    ++depth_;
    stop_signal = 0;
    // Cleared on entry but not on exit, so cancelling a nested run also ends the runs around it.
    uloop_cancelled = false;
    do {
        run_due_timers();
        reap_children();
        // A timer or child callback may have cancelled the loop; going on would wait in epoll
        // first.
        if (uloop_cancelled)
            break;

        // Reports left from an earlier wait are delivered before a new wait, which would overwrite
        // them.
        if (undispatched_.empty()) {
            const int next = next_timeout();
            // The shorter wait wins, and -1 stands for none. Limit 500 with a timer due in 200
            // waits 200; limit 100 waits 100; without a limit or a timer the wait is endless. A
            // timer that falls due during the wait runs at the start of the next pass.
            fetch_events(limit >= 0 && (next < 0 || limit < next) ? limit : next);
        }
        dispatch_one();
    } while (!uloop_cancelled && limit < 0);
    --depth_;
    return stop_signal;
}

// --- Descriptors ---

int event_loop::add(uloop_fd& watcher, unsigned flags) {
    // Without a read or write bit there is nothing to watch, so the call means removal.
    if (!(flags & event_bits))
        return remove(watcher);

    // Done on first registration only; a later change of flags leaves the descriptor's mode alone.
    if (!watcher.registered() && !(flags & ULOOP_BLOCKING))
        (void)set_nonblocking(watcher.fd);

    epoll_event request{.events = epoll_interest(flags), .data = {.ptr = &watcher}};
    // epoll refuses to add a descriptor twice, so a registered watcher is modified. The watcher's
    // address goes along as the data, and fetch_events turns it back into a pointer.
    if (epoll_ctl(epoll_.get(), watcher.registered() ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, watcher.fd, &request) < 0)
        return -1;

    if (uloop_fd_set_cb)
        uloop_fd_set_cb(watcher, flags);
    watcher.flags_ = flags;
    watcher.eof = watcher.error = false;
    return 0;
}

int event_loop::remove(uloop_fd& watcher) {
    // Reports already fetched still point at the watcher, which may be about to be destroyed, as
    // the destructor comes through here.
    for (fetched_event& entry : undispatched_) {
        if (entry.watcher == &watcher)
            entry.watcher = nullptr;
    }
    return unregister(watcher);
}

// Leaves undispatched_ alone, unlike remove: fetch_events drops a failed watcher this way and
// still delivers its last report.
int event_loop::unregister(uloop_fd& watcher) {
    if (!watcher.registered())
        return 0;

    if (uloop_fd_set_cb)
        uloop_fd_set_cb(watcher, 0);
    // Nested runs can put several frames of one watcher on the stack. Each frame cleared is no
    // longer found, so the loop ends after the last.
    while (callback_frame* frame = frame_of(watcher))
        frame->watcher = nullptr;
    watcher.flags_ = 0;
    return epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, watcher.fd, nullptr);
}

event_loop::callback_frame* event_loop::frame_of(const uloop_fd& watcher) const {
    callback_frame* frame = innermost_frame_;
    while (frame && frame->watcher != &watcher)
        frame = frame->outer;
    return frame;
}

void event_loop::fetch_events(int wait_ms) {
    std::array<epoll_event, events_per_wait> reports{};
    const int reported = epoll_wait(epoll_.get(), reports.data(), static_cast<int>(reports.size()), wait_ms);

    size_t count = 0;
    // A failed wait, such as one interrupted by a signal, counts as no reports, and run goes on to
    // check its flags.
    for (const epoll_event& report : std::span{reports}.first(static_cast<size_t>(std::max(reported, 0)))) {
        auto& watcher = *static_cast<uloop_fd*>(report.data.ptr);
        if (report.events & (EPOLLERR | EPOLLHUP)) {
            watcher.error = true;
            // An error or hang-up stays pending and would end every later wait at once. The
            // watcher is therefore dropped, but its callback is still called this once, with
            // `error` set and perhaps no events.
            if (!(watcher.flags_ & ULOOP_ERROR_CALLBACK))
                unregister(watcher);
        }
        if (report.events & EPOLLRDHUP)
            watcher.eof = true;

        const unsigned events =
            (report.events & EPOLLIN ? ULOOP_READ : 0) | (report.events & EPOLLOUT ? ULOOP_WRITE : 0);
        fetched_[count++] = {&watcher, events};
    }
    undispatched_ = std::span{fetched_}.first(count);
}

// One callback a pass, so that timers, children and cancelling are served between any two.
void event_loop::dispatch_one() {
    while (!undispatched_.empty()) {
        const auto [watcher, events] = undispatched_.front();
        // Taken off before the callback, so that a nested run does not deliver it again.
        undispatched_ = undispatched_.subspan(1);
        if (!watcher || !watcher->cb)
            continue;

        // An edge is reported only once, so it is kept for the callback that is already running further out.
        callback_frame* running = watcher->flags_ & ULOOP_EDGE_TRIGGER ? frame_of(*watcher) : nullptr;
        if (running) {
            running->buffered_events |= events;
            running->buffered = true;
            continue;
        }
        deliver(*watcher, events);
        return;
    }
}

void event_loop::deliver(uloop_fd& watcher, unsigned events) {
    // Lives on the stack for as long as the callback runs, linked so that unregister and
    // dispatch_one can find it.
    callback_frame frame{&watcher, innermost_frame_};
    innermost_frame_ = &frame;
    for (;;) {
        watcher.cb(events);
        // Checked through the frame, because the callback may have destroyed the watcher itself.
        // Edges buffered meanwhile bring another round, with their events merged.
        if (!frame.watcher || !std::exchange(frame.buffered, false))
            break;
        events = std::exchange(frame.buffered_events, 0);
    }
    innermost_frame_ = frame.outer;
}

// --- Timers ---

int event_loop::add(uloop_timeout& timer) {
    if (timer.pending())
        return -1;

    for (uloop_timeout& other : timers_) {
        // Only a strictly later timer is passed over, so timers due in the same millisecond run in
        // the order they were added.
        if (milliseconds_between(timer.time, other.time) > 0) {
            intrusive_list<uloop_timeout>::insert_before(other, timer);
            return 0;
        }
    }
    timers_.push_back(timer);
    return 0;
}

int event_loop::next_timeout() const {
    const uloop_timeout* first = timers_.first();
    // An overdue timer gives 0, since a negative number would make epoll wait without end.
    return first ? std::max(uloop_timeout_remaining(*first), 0) : -1;
}

void event_loop::run_due_timers() {
    if (timers_.empty())
        return;

    // The clock is read once, so a timer that a callback sets a millisecond or more past this
    // moment waits for a later pass.
    const auto now = uloop_clock::now();
    while (!timers_.empty() && milliseconds_between(now, timers_.first()->time) <= 0) {
        // Off the list before its callback runs, so the callback may set it again or destroy it;
        // it is not touched afterwards.
        const uloop_timeout* due = timers_.pop_front();
        if (due->cb)
            due->cb();
    }
}

int event_loop::arm(uloop_interval& interval, milliseconds period) {
    if (!interval.timer_)
        interval.timer_.reset(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!interval.timer_)
        return -1;
    interval.watcher_.fd = interval.timer_.get();

    timespec step{};
    step.tv_sec = period / 1s;
    // 1500 ms become 1 s and 500,000,000 ns. A period of zero makes both zero, which timerfd takes
    // as disarmed.
    step.tv_nsec = static_cast<long>(period % 1s / 1ns);
    const itimerspec schedule{.it_interval = step, .it_value = step};
    if (timerfd_settime(interval.timer_.get(), 0, &schedule, nullptr) < 0 || add(interval.watcher_, ULOOP_READ) < 0) {
        // Closes the timer again, so a failure does not leave it half armed.
        disarm(interval);
        return -1;
    }
    return 0;
}

int event_loop::disarm(uloop_interval& interval) {
    // Unregistered before the timer is closed, while epoll still knows the descriptor.
    const int result = interval.watcher_.registered() ? remove(interval.watcher_) : -1;
    interval.timer_.reset();
    return result;
}

void uloop_interval::on_readable(unsigned events) {
    uint64_t count = 0;
    // The read returns how many periods have passed and resets that number. If three went by while
    // the loop was busy, there is one callback and `expirations` grows by 3.
    if (!(events & ULOOP_READ) || ::read(timer_.get(), &count, sizeof(count)) != sizeof(count))
        return;
    expirations += count;
    if (cb)
        cb();
}

// --- Child processes ---

int event_loop::add(uloop_process& watcher, pid_t pid) {
    if (watcher.pending())
        return -1;
    watcher.pid = pid;
    processes_.push_back(watcher);
    return 0;
}

void event_loop::reap_children() {
    // Cleared before waiting: a child that ends during the loop sets it again and is picked up on
    // a later pass.
    if (!children_ended.exchange(false))
        return;

    for (;;) {
        int wait_status = 0;
        // Several children may end behind a single SIGCHLD, so this repeats until none is left. It
        // collects every child of the process, including those without a watcher.
        const pid_t pid = retry_on_eintr([&] { return waitpid(-1, &wait_status, WNOHANG); });
        if (pid <= 0)
            return;

        // Set apart first, since a callback may change the list in any way.
        intrusive_list<uloop_process> ended;
        for (uloop_process& watcher : processes_) {
            if (watcher.pid == pid)
                ended.push_back(watcher);
        }
        while (const uloop_process* watcher = ended.pop_front()) {
            if (watcher->cb)
                watcher->cb(wait_status);
        }
    }
}

// --- Signals ---

int event_loop::add(uloop_signal& watcher, int signo) {
    // The number also indexes displaced_actions_, which ends at highest_signal.
    if (watcher.pending() || signo < 1 || signo > highest_signal)
        return -1;
    // Installed and displaced in one call: a program may watch thirty signals.
    struct sigaction wanted{};
    wanted.sa_handler = wake_handler;
    struct sigaction current{};
    if (sigaction(signo, &wanted, &current) < 0)
        return -1;
    // A second watcher of the same signal finds wake_handler here and must not save it as the
    // original. For a watched SIGINT the saved action can be stop_handler, so the signal does not
    // stop the loop until the watcher is removed.
    if (current.sa_handler != wake_handler)
        displaced_actions_[static_cast<size_t>(signo)] = current;

    watcher.signo_ = signo;
    watcher.due_ = false;
    const auto later = std::ranges::find_if(signals_, [&](const uloop_signal& other) { return other.signo_ > signo; });
    if (later == signals_.end())
        signals_.push_back(watcher);
    else
        intrusive_list<uloop_signal>::insert_before(*later, watcher);
    return 0;
}

int event_loop::remove(uloop_signal& watcher) {
    if (withdraw(watcher) < 0)
        return -1;

    const int signo = watcher.signo_;
    // Another watcher still needs the handler, so the old action returns only with the last one.
    if (std::ranges::find(signals_, signo, &uloop_signal::signo_) != signals_.end())
        return 0;
    if (const auto displaced = std::exchange(displaced_actions_[static_cast<size_t>(signo)], std::nullopt))
        sigaction(signo, &*displaced, nullptr);
    return 0;
}

void event_loop::dispatch_signals(unsigned /*events*/) {
    std::bitset<UINT8_MAX + 1> delivered;
    std::array<uint8_t, 32> numbers{};
    // Empties the pipe. Repeats of one signal merge in the bitset: five arrivals read together
    // give each of its watchers one callback.
    for (ssize_t count = 0; (count = ::read(signal_pipe_.read.get(), numbers.data(), numbers.size())) > 0;) {
        for (const uint8_t signo : std::span{numbers}.first(static_cast<size_t>(count)))
            delivered[signo] = true;
    }

    for (uloop_signal& watcher : signals_)
        watcher.due_ |= delivered[static_cast<size_t>(watcher.signo_)];

    // Each search starts afresh, since a callback may change the list in any way.
    for (;;) {
        const auto due = std::ranges::find_if(signals_, &uloop_signal::due_);
        if (due == signals_.end())
            return;
        // Cleared first, or the fresh search would find the same watcher for ever.
        due->due_ = false;
        if (due->cb)
            due->cb();
    }
}

// --- The public names ---

uloop_clock::time_point uloop_clock::now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Setting the wall clock does not move this clock. Nanoseconds are cut to microseconds, so
    // 1,999 ns count as 1.
    return time_point{std::chrono::seconds{now.tv_sec} + duration{now.tv_nsec / 1000}};
}

int uloop_init() {
    return loop.init();
}

void uloop_done() {
    loop.done();
}

int uloop_run_timeout(milliseconds timeout) {
    return loop.run(timeout);
}

bool uloop_cancelling() {
    // The flag stays set after a run ends, so it counts only while one is active.
    return loop.running() && uloop_cancelled;
}

int uloop_get_next_timeout() {
    return loop.next_timeout();
}

uloop_fd::~uloop_fd() {
    loop.remove(*this);
}

int uloop_fd_add(uloop_fd& watcher, unsigned flags) {
    return loop.add(watcher, flags);
}

int uloop_fd_delete(uloop_fd& watcher) {
    return loop.remove(watcher);
}

int uloop_timeout_set(uloop_timeout& timer, milliseconds delay) {
    // add refuses a pending timer, so an earlier setting is withdrawn first; it does not matter if
    // there was none.
    event_loop::remove(timer);
    timer.time = uloop_clock::now() + delay;
    return loop.add(timer);
}

int uloop_timeout_add(uloop_timeout& timer) {
    return loop.add(timer);
}

int uloop_timeout_cancel(uloop_timeout& timer) {
    return event_loop::remove(timer);
}

int64_t uloop_timeout_remaining64(const uloop_timeout& timer) {
    // A pending timer that is one millisecond overdue gives -1 as well; pending() tells the two
    // apart.
    return timer.pending() ? milliseconds_between(uloop_clock::now(), timer.time) : -1;
}

int uloop_timeout_remaining(const uloop_timeout& timer) {
    return clamp_to_int(uloop_timeout_remaining64(timer));
}

int uloop_interval_set(uloop_interval& interval, milliseconds period) {
    return loop.arm(interval, period);
}

int uloop_interval_cancel(uloop_interval& interval) {
    return loop.disarm(interval);
}

int64_t uloop_interval_remaining(const uloop_interval& interval) {
    itimerspec schedule{};
    if (timerfd_gettime(event_loop::timer_descriptor(interval), &schedule) < 0)
        return -1;
    return (std::chrono::seconds{schedule.it_value.tv_sec} + std::chrono::nanoseconds{schedule.it_value.tv_nsec}) / 1ms;
}

int uloop_process_add(uloop_process& watcher, pid_t pid) {
    return loop.add(watcher, pid);
}

int uloop_process_delete(uloop_process& watcher) {
    return event_loop::remove(watcher);
}

uloop_signal::~uloop_signal() {
    // Also puts back the signal's former action if this was its last watcher.
    loop.remove(*this);
}

int uloop_signal_add(uloop_signal& watcher, int signo) {
    return loop.add(watcher, signo);
}

int uloop_signal_delete(uloop_signal& watcher) {
    return loop.remove(watcher);
}

} // namespace vx
