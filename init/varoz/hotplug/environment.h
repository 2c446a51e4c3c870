// The environment of the scripts that a "hotplug.<type>" call runs. They run as root, and unprivileged daemons may make
// the call, so a caller can add variables but cannot replace any, nor set one that decides which code is run.
#pragma once

#include <map>
#include <span>
#include <string>

namespace vx::init {

using hotplug_event_environment = std::map<std::string, std::string>;

[[nodiscard]] hotplug_event_environment own_environment();

// Adds those "NAME=value" entries that a caller may set.
void add_caller_variables(hotplug_event_environment& environment, std::span<const std::string> entries);

} // namespace vx::init
