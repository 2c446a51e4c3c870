// The names of the syslog facilities.
#pragma once

#include "core/text.h"

#include <optional>
#include <string_view>
#include <syslog.h>

namespace vx {

struct syslog_name {
    std::string_view name;
    int value;
};

// The first name of a value is the usual one.
inline constexpr syslog_name syslog_facility_names[] = {
    {"auth", LOG_AUTH},     {"authpriv", LOG_AUTHPRIV}, {"cron", LOG_CRON},     {"daemon", LOG_DAEMON},
    {"ftp", LOG_FTP},       {"kern", LOG_KERN},         {"lpr", LOG_LPR},       {"mail", LOG_MAIL},
    {"news", LOG_NEWS},     {"security", LOG_AUTH},     {"syslog", LOG_SYSLOG}, {"user", LOG_USER},
    {"uucp", LOG_UUCP},     {"local0", LOG_LOCAL0},     {"local1", LOG_LOCAL1}, {"local2", LOG_LOCAL2},
    {"local3", LOG_LOCAL3}, {"local4", LOG_LOCAL4},     {"local5", LOG_LOCAL5}, {"local6", LOG_LOCAL6},
    {"local7", LOG_LOCAL7},
};

// The name may be in either case.
[[nodiscard]] inline std::optional<int> syslog_facility(std::string_view name) {
    for (const syslog_name& known : syslog_facility_names) {
        if (equal_ignoring_case(name, known.name))
            return known.value;
    }
    return std::nullopt;
}

} // namespace vx
