// The two ends of a running system: the orderly one, and the crash of varoz itself.
#pragma once

#include "init/common/watchdog.h"

#include <sys/reboot.h>

namespace vx::init {

enum class shutdown_event : unsigned { reboot = RB_AUTOBOOT, power_off = RB_POWER_OFF };

// Ends all processes, then restarts the machine or switches it off.
[[noreturn]] void halt_machine(shutdown_event event, watchdog& dog);

// From now on a fault in PID 1 restarts the machine, where it would have left the kernel in a panic.
void install_crash_handler();

} // namespace vx::init
