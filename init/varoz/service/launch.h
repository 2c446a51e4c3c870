// From an instance's settings to its process: control group, environment, limits, identity and command line.
#pragma once

#include "core/result.h"
#include "core/spawn.h"
#include "init/varoz/service/definition.h"

#include <string_view>

namespace vx::init {

struct instance_name {
    std::string_view service;
    std::string_view instance;

    // "service::instance", for messages.
    [[nodiscard]] std::string label() const { return concat(service, "::", instance); }
};

// Whether a name from a bus message may become one component of a path.
[[nodiscard]] bool is_safe_file_name(std::string_view name);

// The command behind the jail, tracer or seccomp program that it has asked for.
[[nodiscard]] command_line wrapped_command(const process_settings& process, instance_name name);

// `output` and `error` are descriptors, or spawn_options::dev_null.
[[nodiscard]] sys_result<pid_t> launch(const process_settings& process, instance_name name, int output, int error);

// Removes the instance's control group, and the service's with the last of them. One with processes stays.
void remove_control_group(instance_name name);

// Ends every process left in the instance's control group.
void kill_control_group(instance_name name);

} // namespace vx::init
