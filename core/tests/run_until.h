// Turns the event loop in a test until something has happened.
#pragma once

#include "core/uloop.h"

#include <gtest/gtest.h>

namespace vx {

inline void run_until(function_ref<bool()> done) {
    const auto deadline = uloop_clock::now() + 120s;
    while (!done()) {
        ASSERT_LT(uloop_clock::now(), deadline);
        uloop_run_timeout(10ms);
    }
}

// Lets everything happen that is due within the delay, to show that something does not.
inline void run_for(milliseconds delay) {
    uloop_timeout timer{[] {}};
    uloop_timeout_set(timer, delay);
    run_until([&] { return !timer.pending(); });
}

} // namespace vx
