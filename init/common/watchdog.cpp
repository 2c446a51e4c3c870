#include "init/common/watchdog.h"

#include "core/files.h"
#include "init/common/debug.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <linux/watchdog.h>
#include <poll.h>
#include <sys/ioctl.h>

namespace vx::init {
namespace {

constexpr const char* handover_variable = "WDTFD";

int count_of(seconds duration) {
    return static_cast<int>(duration.count());
}

} // namespace

void watchdog_timing::change(std::optional<seconds> new_frequency, std::optional<seconds> new_timeout) {
    const seconds candidate = std::min(new_frequency.value_or(0s), new_timeout.value_or(timeout) / 2);
    if (candidate > 0s) {
        frequency = candidate;
        ulog(debug(4), "Set watchdog frequency: %ds\n", count_of(frequency));
    }
    if (new_timeout) {
        timeout = *new_timeout > frequency ? *new_timeout : 2 * frequency;
        ulog(debug(4), "Set watchdog timeout: %ds\n", count_of(timeout));
    }
}

void watchdog::set_up() {
    if (!acquire())
        return;
    ulog(LOG_INFO, "- watchdog -\n");
    apply_timeout();
    ping();
    ulog(debug(4), "Opened watchdog with timeout %ds\n", count_of(timing_.timeout));
    report_last_reset();
}

void watchdog::resume() {
    if (!acquire())
        return;
    apply_timeout();
    ping();
}

void watchdog::stop() {
    uloop_timeout_cancel(timer_);
    if (!device_)
        return;
    if (magic_close && !write_all(device_.get(), "V"))
        ulog(LOG_ERR, "WDT failed to write release: %m\n");
    if (close(device_.release()) < 0)
        ulog(LOG_ERR, "WDT failed to close watchdog: %m\n");
}

void watchdog::ping() {
    if (!device_)
        return;
    ulog(debug(4), "Ping\n");
    if (!write_all(device_.get(), "X"))
        ulog(LOG_ERR, "WDT failed to write: %m\n");
    uloop_timeout_set(timer_, timing_.frequency);
}

milliseconds watchdog::keep_alive() {
    if (timer_.pending() && uloop_timeout_remaining(timer_) <= 0)
        ping();
    return milliseconds{timer_.pending() ? std::max(uloop_timeout_remaining(timer_), 1) : INT_MAX};
}

void watchdog::sleep_for(milliseconds duration) {
    const auto end = uloop_clock::now() + duration;
    for (auto now = uloop_clock::now(); now < end; now = uloop_clock::now()) {
        const milliseconds nap = std::min(keep_alive(), std::chrono::ceil<milliseconds>(end - now));
        poll(nullptr, 0, static_cast<int>(nap.count()));
    }
}

void watchdog::hand_over() {
    if (!device_)
        return;
    set_close_on_exec(device_.get(), false);
    setenv(handover_variable, strprintf("%d", device_.get()).c_str(), 1);
}

void watchdog::take_back() {
    unsetenv(handover_variable);
    if (device_)
        set_close_on_exec(device_.get());
}

void watchdog::change_timing(std::optional<seconds> frequency, std::optional<seconds> timeout) {
    timing_.change(frequency, timeout);
    if (timeout)
        apply_timeout();
    // The ping that is due by the old frequency might come after the new timeout.
    if (frequency || timeout)
        ping();
}

const char* watchdog::status() const {
    if (!device_)
        return "offline";
    return timer_.pending() ? "running" : "stopped";
}

bool watchdog::acquire() {
    if (device_) // it can be opened only once
        return true;
    if (const char* inherited = getenv(handover_variable)) {
        ulog(debug(2), "Watchdog handover: fd=%s\n", inherited);
        const int fd = parse_number<int>(inherited).value_or(-1);
        unsetenv(handover_variable);
        if (set_close_on_exec(fd))
            device_.reset(fd);
    }
    if (!device_)
        device_ = open_file("/dev/watchdog", O_WRONLY).value_or(unique_fd{});
    return static_cast<bool>(device_);
}

void watchdog::apply_timeout() {
    int timeout = count_of(timing_.timeout);
    if (device_)
        ioctl(device_.get(), WDIOC_SETTIMEOUT, &timeout);
}

void watchdog::report_last_reset() {
    watchdog_info support{};
    int boot_status = 0;
    if (ioctl(device_.get(), WDIOC_GETSUPPORT, &support) < 0)
        ulog(debug(2), "Watchdog GETSUPPORT failed\n");
    else if ((support.options & WDIOF_CARDRESET) == 0)
        ulog(debug(2), "Watchdog does not have CARDRESET support\n");
    else if (ioctl(device_.get(), WDIOC_GETBOOTSTATUS, &boot_status) < 0)
        ulog(debug(2), "Watchdog GETBOOTSTATUS failed\n");
    else if ((boot_status & WDIOF_CARDRESET) != 0)
        ulog(LOG_INFO, "Watchdog has previously reset the system\n");
    else
        ulog(debug(2), "Watchdog did not previously reset the system\n");
}

} // namespace vx::init
