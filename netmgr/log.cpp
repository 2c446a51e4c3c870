#include "netmgr/log.h"

#include "core/text.h"

#include <cstdio>
#include <syslog.h>

namespace vx::netmgr {
namespace {

constexpr int syslog_priorities[] = {LOG_CRIT, LOG_WARNING, LOG_NOTICE, LOG_INFO, LOG_DEBUG};

log_settings current{.use_stderr = true};

const char* name_of(trace_class kind) {
    switch (kind) {
    case trace_class::SYSTEM:
        return "SYSTEM";
    case trace_class::DEVICE:
        return "DEVICE";
    case trace_class::INTERFACE:
        return "INTERFACE";
    }
    return "";
}

} // namespace

void zuvidi_log_open(const log_settings& settings) {
    current = settings;
    if (!current.use_stderr)
        openlog("zuvidi", 0, LOG_DAEMON);
}

void zuvidi_log_close() {
    closelog();
    current = {.use_stderr = true};
}

void zuvidi_log_message(unsigned priority, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string text = vstrprintf(format, arguments);
    va_end(arguments);

    if (current.to_ring)
        current.to_ring(text);
    priority = std::min<unsigned>(priority, L_DEBUG);
    if (priority > current.level)
        return;
    if (current.use_stderr)
        std::fputs(text.c_str(), stderr);
    else
        syslog(syslog_priorities[priority], "%s", text.c_str());
}

void zuvidi_trace(trace_class kind, const char* function, int line, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string text = strprintf("[%s] %s(%d): ", name_of(kind), function, line) + vstrprintf(format, arguments);
    va_end(arguments);

    if (current.to_ring)
        current.to_ring(text);
    if (current.debug_mask & std::to_underlying(kind))
        std::fprintf(stderr, "%s\n", text.c_str());
}

} // namespace vx::netmgr
