// The messages of the jail: on standard error and in the system log, failures at error level. Texts begin with "jail:
// ".
#pragma once

namespace vx::jail {

[[gnu::format(printf, 1, 2)]] void jail_error(const char* format, ...);
// The same at information level, for what is no fault.
[[gnu::format(printf, 1, 2)]] void jail_info(const char* format, ...);
// At debug level, for what only -d asks for.
[[gnu::format(printf, 1, 2)]] void jail_debug(const char* format, ...);

// For messages that only debugging shows; the level is that of -d.
extern int debug_level;

} // namespace vx::jail
