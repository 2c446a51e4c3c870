// What the programs that run as PID 1 ask of the machine itself.
#pragma once

#include "core/text.h"

#include <string>
#include <string_view>
#include <vector>

namespace vx::init {

// In a container the file systems and device nodes are provided from outside.
[[nodiscard]] bool in_container();

// The value of each "name=value" word of a kernel command line, in order.
[[nodiscard]] std::vector<std::string> kernel_arguments(std::string_view command_line, std::string_view name);
// The same for the running kernel.
[[nodiscard]] std::vector<std::string> kernel_arguments(std::string_view name);

// Mounts an empty /dev with /dev/pts and the link /dev/shm. `atime_flag` is MS_RELATIME or MS_NOATIME.
void mount_dev(unsigned long atime_flag);

// Syncs, gives the console two seconds and restarts the machine. Safe in a signal handler.
[[noreturn]] void emergency_reboot();

// The end of a PID 1 that has nothing left to do: its exit would panic the kernel.
[[noreturn]] void sleep_forever();

} // namespace vx::init
