/*
 * Formats each message once and sends the same text to standard error and to the system log; the
 * three public functions differ only in the priority they pass on.
 */
#include "jail/vozez/log.h"

#include "core/text.h"
#include "core/ulog.h"

#include <cstdio>

namespace vx::jail {

int debug_level = 0;

namespace {

void say(int priority, const char* format, va_list arguments) {
    std::string text = vstrprintf(format, arguments);
    if (!text.ends_with('\n'))
        text += '\n';
    fputs(text.c_str(), stderr);
    // The text goes in as an argument, so a percent sign in a path is not read as a conversion.
    ulog(priority, "%s", text.c_str());
}

} // namespace

void jail_error(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    say(LOG_ERR, format, arguments);
    va_end(arguments);
}

void jail_info(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    say(LOG_INFO, format, arguments);
    va_end(arguments);
}

void jail_debug(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    say(LOG_DEBUG, format, arguments);
    va_end(arguments);
}

} // namespace vx::jail
