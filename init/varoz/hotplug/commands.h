// What the commands of the hotplug rules do. Each is given the event and its own arguments.
#pragma once

#include "core/blobmsg.h"
#include "core/spawn.h"

#include <optional>

namespace vx::init {

[[nodiscard]] std::optional<zstring_view> event_variable(blob_attr event, std::string_view name);

// "makedev" PATH MODE [GROUP]
void make_device_node(blob_attr event, const command_line& arguments);

// These two are the bodies of child processes, and return their exit status.

// "exec" PROGRAM [ARGUMENT...], with the event as its environment.
int exec_with_event(blob_attr event, const command_line& arguments);
// "load-firmware" DIRECTORY
int load_firmware(blob_attr event, const command_line& arguments);

} // namespace vx::init
