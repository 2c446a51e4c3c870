// The hardware watchdog. It is fed without a break from the first moments of init until the machine restarts, so its
// descriptor passes from one PID 1 program to the next, with its number in WDTFD.
#pragma once

#include "core/uloop.h"
#include "core/unique_fd.h"

#include <chrono>
#include <optional>

namespace vx::init {

using std::chrono::seconds;

// How long the device waits and how often it is fed. A change keeps the second below the first.
struct watchdog_timing {
    seconds timeout = 30s;
    seconds frequency = 5s;

    void change(std::optional<seconds> new_frequency, std::optional<seconds> new_timeout);
};

class watchdog {
public:
    // Inherits or opens the device, if there is one, starts feeding it and reports on the last reset.
    void set_up();
    void resume();
    // Closes the device. Only a magic close disarms it; otherwise the machine is reset when the timeout has passed.
    void stop();

    void ping();
    // For code that keeps the event loop waiting: pings if it is time, and says how long the caller may block.
    milliseconds keep_alive();
    void sleep_for(milliseconds duration);

    // Lets the next program inherit the device; and undoes that when the exec has failed.
    void hand_over();
    void take_back();

    void change_timing(std::optional<seconds> frequency, std::optional<seconds> timeout);
    [[nodiscard]] const watchdog_timing& timing() const { return timing_; }
    [[nodiscard]] const char* status() const;

    bool magic_close = false;

private:
    bool acquire();
    void apply_timeout();
    void report_last_reset();

    unique_fd device_;
    watchdog_timing timing_;
    uloop_timeout timer_{bind<&watchdog::ping>(this)};
};

} // namespace vx::init
