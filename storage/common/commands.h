// Running the programs that storage relies on. Their PATH is fixed, since early boot may have none.
#pragma once

#include "core/spawn.h"

#include <string>
#include <utility>

namespace vx {

// `environment` holds further "NAME=value" entries. Returns the exit code.
[[nodiscard]] inline sys_result<int> run_tool(const command_line& command, std::vector<std::string> environment = {}) {
    environment.emplace_back("PATH=/usr/sbin:/usr/bin:/sbin:/bin");
    return run_command(command, {.environment = environment});
}

[[nodiscard]] inline sys_result<int> run_shell(std::string script) {
    return run_tool({"/bin/sh", "-c", std::move(script)});
}

} // namespace vx
