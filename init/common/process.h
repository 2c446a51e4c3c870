// The standard streams of PID 1 and of its children, and starting those children.
#pragma once

#include "core/delegate.h"
#include "core/result.h"
#include "core/spawn.h"
#include "core/text.h"

#include <string>
#include <string_view>

namespace vx::init {

// The path of a terminal that is given by its name under /dev or by a path. No name stands for /dev/null.
[[nodiscard]] std::string device_path(std::string_view tty);

// Points the three standard streams at a device without making it the controlling terminal. A stream for which that
// fails is logged and falls back to /dev/null.
bool redirect_streams(zstring_view device);

// The same for PID 1 itself, which must not wait for a slow console: standard error becomes non-blocking.
bool attach_console(zstring_view device);

// For a helper's process: points the streams at /dev/null, unless the debug level asks for its output.
void silence_streams();

// Starts a program, after running `prepare` in the child. A child that cannot run it logs "Failed to start <what>"
// and exits with 1.
[[nodiscard]] sys_result<pid_t> start_program(const char* what, const command_line& command,
                                              function_ref<void()> prepare = {});

} // namespace vx::init
