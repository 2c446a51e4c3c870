// Debug messages. One of level n is logged as a notice when the debug level is at least n; otherwise it reaches only
// the debug ring, if the program has one.
#pragma once

#include "core/ulog.h"

namespace vx::init {

inline unsigned debug_level = 0;

// From this level on, helper programs keep their standard streams.
inline constexpr unsigned debug_child_output = 3;

// The priority for a debug message: `ulog(debug(2), "Create service %s\n", name)`.
[[nodiscard]] inline int debug(unsigned level) {
    constexpr int below_every_threshold = LOG_DEBUG + 1;
    return debug_level >= level ? LOG_NOTICE : below_every_threshold;
}

} // namespace vx::init
