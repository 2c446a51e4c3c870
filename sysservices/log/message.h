// A raw line from the kernel or a syslog client, taken apart. Anyone on the machine can send anything.
#pragma once

#include "sysservices/log/entry.h"

#include <chrono>

namespace vx::dora {

struct raw_message {
    uint32_t priority = 0;
    std::string text; // one line, without the priority and the sender's timestamp
};

raw_message parse_message(std::string_view line, log_source source);

// Takes "[   12.345678] " off the front of a kernel message, and returns that time since boot.
std::optional<std::chrono::microseconds> take_kernel_timestamp(std::string_view& text);

} // namespace vx::dora
