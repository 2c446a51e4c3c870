// Where varoz's own messages go, and how it logs on behalf of its services.
#pragma once

#include "init/common/debug.h"

#include <string>
#include <string_view>

namespace vx::init {

// From now on, to these ulog channels.
void log_to(int channels);

// One line for the system log, under a service's identity.
void log_as(std::string_view identity, int facility, int priority, std::string_view line);

} // namespace vx::init
