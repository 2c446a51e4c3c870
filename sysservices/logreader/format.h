// An entry as text: for people, and for a remote syslog server.
#pragma once

#include "sysservices/logreader/settings.h"

namespace vx::rirudar {

std::string local_line(const log_entry& entry, const settings& options);
// With the trailer that its transport needs.
std::string remote_line(const log_entry& entry, const settings& options);

} // namespace vx::rirudar
