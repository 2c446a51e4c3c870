// The daemon's log and its traces. Both always reach the debug ring, when there is one.
#pragma once

#include "core/delegate.h"

#include <cstdint>
#include <string_view>

namespace vx::netmgr {

enum log_level : uint8_t { L_CRIT, L_WARNING, L_NOTICE, L_INFO, L_DEBUG };

// The bits of the debug mask.
enum class trace_class : uint8_t { SYSTEM = 1, DEVICE = 2, INTERFACE = 4 };

struct log_settings {
    unsigned level = L_NOTICE;
    unsigned debug_mask = 0; // the classes of traces that go to standard error
    bool use_stderr = false; // instead of syslog
    delegate<void(std::string_view text)> to_ring;
};

// Until the first call, messages go to standard error.
void zuvidi_log_open(const log_settings& settings);
void zuvidi_log_close();

// The format ends with a line feed; none is added. A priority above L_DEBUG counts as L_DEBUG.
[[gnu::format(printf, 2, 3)]] void zuvidi_log_message(unsigned priority, const char* format, ...);

[[gnu::format(printf, 4, 5)]] void zuvidi_trace(trace_class kind, const char* function, int line, const char* format,
                                                ...);

} // namespace vx::netmgr

// ZUVIDI_TRACE(DEVICE, "Initialize device '%s'", name): one line, without its line feed.
#define ZUVIDI_TRACE(kind, ...)                                                                                        \
    ::vx::netmgr::zuvidi_trace(::vx::netmgr::trace_class::kind, __func__, __LINE__, __VA_ARGS__)
