#include "jail/vozez/log.h"

#include "core/text.h"
#include "core/ulog.h"

#include <cstdio>

namespace vx::jail {

int debug_level = 0;

void jail_error(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = vstrprintf(format, arguments);
    va_end(arguments);
    if (!text.ends_with('\n'))
        text += '\n';
    fputs(text.c_str(), stderr);
    ulog(LOG_ERR, "%s", text.c_str());
}

} // namespace vx::jail
