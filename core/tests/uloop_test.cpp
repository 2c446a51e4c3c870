/*
 * Checks the event loop with real pipes, signals, timers and children. Each test gets a fresh loop
 * from the fixture, arms some watchers whose callbacks append numbers to a shared list, and turns
 * the loop. The order and the count of those numbers then show what was delivered. Runs with a
 * timeout of 0 ms handle only what is due already, so most tests need not wait.
 */
#include "core/files.h"
#include "core/spawn.h"
#include "core/tests/run_until.h"
#include "core/uloop.h"

#include <array>
#include <csignal>
#include <gmock/gmock.h>
#include <sys/wait.h>

namespace vx {
namespace {

using testing::ElementsAre;

class uloop : public testing::Test {
protected:
    // The byte usually stays unread, so a level-triggered watcher finds the pipe readable on every
    // pass, and an edge-triggered one hears of it once.
    static pipe_ends readable_pipe() {
        pipe_ends pipe = *make_pipe();
        EXPECT_TRUE(write_all(pipe.write.get(), "x"));
        return pipe;
    }

    uloop_scope loop;
    std::vector<int> calls;
};

TEST_F(uloop, timers_fire_by_expiry_and_within_a_millisecond_in_arming_order) {
    const auto past = uloop_clock::now() - 1s;
    // All four are overdue. Timers 1, 2 and 3 lie less than a millisecond apart and fire as they
    // were armed, although 2 expires first. Timer 0 was armed first but expires at least 4.1 ms
    // after them, so it comes last.
    const uloop_clock::duration offsets[] = {5ms, 900us, 0us, 400us};
    uloop_timeout timers[4];
    for (int i = 0; i < 4; ++i) {
        timers[i].cb = [this, i] { calls.push_back(i); };
        timers[i].time = past + offsets[i];
        ASSERT_EQ(uloop_timeout_add(timers[i]), 0);
    }
    // A pending timer cannot be armed twice.
    EXPECT_EQ(uloop_timeout_add(timers[0]), -1);
    // An overdue timer has a negative remainder, here about -995 ms, while the loop's next timeout
    // stops at 0 because -1 stands for no timer at all.
    EXPECT_LT(uloop_timeout_remaining(timers[0]), -900);
    EXPECT_EQ(uloop_get_next_timeout(), 0);

    uloop_run_timeout(0ms);
    EXPECT_THAT(calls, ElementsAre(1, 2, 3, 0));
    EXPECT_EQ(uloop_timeout_cancel(timers[0]), -1);
}

TEST_F(uloop, a_distant_timer_is_clamped_and_leaves_when_destroyed) {
    {
        uloop_timeout timer;
        uloop_timeout_set(timer, 24h * 365);
        // A year is 31,536,000,000 ms, far above the 2,147,483,647 that fit in 32 bits; only the
        // 64-bit call gives the real remainder.
        EXPECT_EQ(uloop_get_next_timeout(), INT32_MAX);
        EXPECT_GT(uloop_timeout_remaining64(timer), INT32_MAX);
    }
    EXPECT_EQ(uloop_get_next_timeout(), -1);
}

TEST_F(uloop, a_busy_descriptor_does_not_starve_timers) {
    const pipe_ends pipe = readable_pipe();
    // Assigning instead of appending keeps the list at one element however often this is called.
    uloop_fd busy{[this](unsigned) { calls.assign(1, 1); }, pipe.read.get()};
    uloop_timeout stop{uloop_end};
    uloop_fd_add(busy, ULOOP_READ);
    uloop_run_timeout(0ms);
    uloop_timeout_set(stop, 5ms);
    // The byte is never read, so every pass has an event to deliver. The run can return only if
    // the timer gets its turn all the same.
    EXPECT_EQ(uloop_run(), 0);
    EXPECT_THAT(calls, ElementsAre(1));
}

TEST_F(uloop, one_callback_a_pass_and_none_for_a_watcher_destroyed_after_the_fetch) {
    const pipe_ends pipes[] = {readable_pipe(), readable_pipe(), readable_pipe()};
    std::unique_ptr<uloop_fd> watchers[3];
    for (int i = 0; i < 3; ++i) {
        watchers[i] = std::make_unique<uloop_fd>([this, i](unsigned) { calls.push_back(i); }, pipes[i].read.get());
        // Each pipe gives a single edge, so an event that is fetched and then lost would not come
        // again.
        uloop_fd_add(*watchers[i], ULOOP_READ | ULOOP_EDGE_TRIGGER);
    }
    uloop_run_timeout(0ms);
    EXPECT_THAT(calls, ElementsAre(0));

    // The first pass delivered only watcher 0. The event of watcher 1 must vanish with it, and
    // that of watcher 2 must still arrive.
    watchers[1].reset();
    uloop_run_timeout(0ms);
    uloop_run_timeout(0ms);
    EXPECT_THAT(calls, ElementsAre(0, 2));
}

TEST_F(uloop, a_hang_up_unregisters_unless_the_callback_handles_errors) {
    // Without the flag the first hang-up removes the watcher, and the second pass makes no call.
    // With it the watcher stays registered and is called in both passes.
    for (const unsigned extra : {0U, ULOOP_ERROR_CALLBACK}) {
        pipe_ends pipe = *make_pipe();
        uloop_fd watcher{[this](unsigned) { calls.push_back(1); }, pipe.read.get()};
        uloop_fd_add(watcher, ULOOP_READ | extra);
        pipe.write.reset();

        calls.clear();
        uloop_run_timeout(0ms);
        uloop_run_timeout(0ms);
        EXPECT_TRUE(watcher.error);
        EXPECT_EQ(watcher.registered(), extra != 0);
        EXPECT_EQ(calls.size(), extra ? 2U : 1U);
    }
}

// On its first call it raises a new edge, data or only a hang-up, and runs the loop again.
struct nesting_reader {
    void on_event(unsigned /*events*/) {
        // The log shows nesting: '<' or, after an error, '!' marks the start of a call and '>' its
        // end, so a reentered callback would give "<<".
        log.push_back(watcher->error ? '!' : '<');
        if (log.size() == 1) {
            if (hang_up) {
                // The waiting byte is taken out first, so that closing the other end raises a
                // hang-up with no data beside it.
                EXPECT_EQ(::read(pipe.read.get(), std::array<char, 1>{}.data(), 1), 1);
                pipe.write.reset();
            } else {
                EXPECT_TRUE(write_all(pipe.write.get(), "y"));
            }
            uloop_run_timeout(0ms);
            // The watcher may be destroyed inside its own callback. The log belongs to the reader,
            // so the line below remains valid.
            if (leave)
                watcher.reset();
        }
        log.push_back('>');
    }

    pipe_ends pipe;
    bool leave;
    bool hang_up = false;
    std::string log{};
    // Declared last because it needs the pipe, and so destroyed before the descriptor closes. It
    // holds a pointer to this object, which therefore must not move.
    std::unique_ptr<uloop_fd> watcher =
        std::make_unique<uloop_fd>(bind<&nesting_reader::on_event>(this), pipe.read.get());
};

TEST_F(uloop, an_edge_fetched_by_a_nested_run_is_delivered_afterwards) {
    const struct {
        bool leave, hang_up;
        std::string_view log;
    } cases[] = {{false, false, "<><>"}, {true, false, "<>"}, {false, true, "<>!>"}, {true, true, "<>"}};
    // A single outer pass must deliver both calls: the nested run may fetch the new edge, but the
    // second call waits for the first to return. If the watcher has gone by then, the edge is
    // dropped.
    for (const auto& [leave, hang_up, log] : cases) {
        nesting_reader reader{readable_pipe(), leave, hang_up};
        uloop_fd_add(*reader.watcher, ULOOP_READ | ULOOP_EDGE_TRIGGER | ULOOP_ERROR_CALLBACK);
        uloop_run_timeout(0ms);
        EXPECT_EQ(reader.log, log) << leave << hang_up;
    }
}

TEST_F(uloop, sigterm_ends_one_run_with_its_number) {
    uloop_timeout terminate{[this] {
        std::raise(SIGTERM);
        // The signal is handled before raise() returns, so the loop is already ending here. The
        // flag lasts until that run is over and does not affect the next one.
        calls.push_back(uloop_cancelling());
    }};
    uloop_timeout_set(terminate, 0ms);
    EXPECT_EQ(uloop_run(), SIGTERM);
    EXPECT_THAT(calls, ElementsAre(true));
    EXPECT_FALSE(uloop_cancelling());
    EXPECT_EQ(uloop_run_timeout(0ms), 0);
}

TEST_F(uloop, a_signal_keeps_its_handler_until_the_last_watcher_goes) {
    const int signo = SIGRTMIN + 3;
    // An unusual earlier handler, so that its return after the last deletion can be recognised.
    std::signal(signo, SIG_IGN);
    uloop_signal first{[this] { calls.push_back(1); }};
    uloop_signal second{[this] { calls.push_back(2); }};
    uloop_signal_add(first, signo);
    uloop_signal_add(second, signo);

    std::raise(signo);
    // Two signals before a pass make one call for each watcher, which gives 1, 2; the third signal
    // finds only the second watcher.
    std::raise(signo);
    uloop_run_timeout(0ms);
    uloop_signal_delete(first);
    std::raise(signo);
    uloop_run_timeout(0ms);
    EXPECT_THAT(calls, ElementsAre(1, 2, 2));

    uloop_signal_delete(second);
    EXPECT_EQ(std::signal(signo, SIG_DFL), SIG_IGN);
    // Zero is no signal, SIGKILL cannot be caught, and Linux numbers its signals only up to 64.
    for (const int impossible : {0, SIGKILL, 65})
        EXPECT_EQ(uloop_signal_add(first, impossible), -1);
}

TEST_F(uloop, every_watcher_of_a_child_learns_its_status) {
    const pid_t child = *fork_child([] { return 7; });
    uloop_process watchers[2];
    for (uloop_process& watcher : watchers) {
        // By the time of the call the watcher must no longer be pending; otherwise -1 is recorded
        // in place of the status.
        watcher.cb = [this, &watcher](int status) { calls.push_back(watcher.pending() ? -1 : exit_code(status)); };
        uloop_process_add(watcher, child);
    }
    // This stops after the first pass that called anybody, so both watchers have to be told in the
    // same one.
    run_until([this] { return !calls.empty(); });
    EXPECT_THAT(calls, ElementsAre(7, 7));
}

TEST_F(uloop, a_child_signalled_at_once_dies_without_stopping_the_parent) {
    const pid_t child = *fork_child([] { return pause(); });
    kill(child, SIGTERM);
    // Dying of the signal, which gives 143, shows that the child did not run the parent's handler
    // for it.
    EXPECT_EQ(wait_for_exit(child).transform(exit_code), 128 + SIGTERM);

    // The child has left the loop, and the parent's signal pipe is still served.
    uloop_signal watcher{[this] { calls.push_back(1); }};
    uloop_signal_add(watcher, SIGUSR1);
    std::raise(SIGUSR1);
    EXPECT_EQ(uloop_run_timeout(0ms), 0);
    EXPECT_THAT(calls, ElementsAre(1));
}

TEST_F(uloop, a_late_interval_counts_every_period_in_one_call) {
    uloop_interval interval{[this] { calls.push_back(1); }};
    EXPECT_EQ(uloop_interval_remaining(interval), -1);
    ASSERT_EQ(uloop_interval_set(interval, 2ms), 0);
    // Ten periods of 2 ms go by unserved. They arrive as one call, with their number in
    // expirations; the bound allows for one fewer.
    usleep(20'000);
    uloop_run_timeout(60s);
    EXPECT_THAT(calls, ElementsAre(1));
    EXPECT_GE(interval.expirations, 9U);

    uloop_interval_set(interval, 1h);
    // The remainder is in milliseconds: an hour is 3,600,000.
    EXPECT_GT(uloop_interval_remaining(interval), 3'000'000);
    EXPECT_EQ(uloop_interval_cancel(interval), 0);
    EXPECT_EQ(uloop_interval_cancel(interval), -1);
}

} // namespace
} // namespace vx
