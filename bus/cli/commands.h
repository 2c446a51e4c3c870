// The commands of the `ubus` tool. Each has been given a fitting number of arguments, and returns the exit status.
#pragma once

#include "bus/cli/monitor_format.h"
#include "bus/ubus.h"

#include <span>

namespace vx::ubus_cli {

inline constexpr int exit_failed = 255;

struct settings {
    zstring_view socket;
    std::optional<std::chrono::seconds> timeout; // 0 sets no limit
    bool simple = false;                         // for scripts: compact output and no messages
    bool verbose = false;
    monitor_filter shown_traffic;
};

struct invocation {
    const settings& options;
    ubus_connection& bus;
    std::span<const zstring_view> arguments;
};

int list(const invocation& command);
int call(const invocation& command);
int send(const invocation& command);
int listen(const invocation& command);
int subscribe(const invocation& command);
int wait_for(const invocation& command);
int monitor(const invocation& command);

} // namespace vx::ubus_cli
