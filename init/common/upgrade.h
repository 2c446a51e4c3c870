// The hand-over of PID 1 to upgraded.
//
// That program is loaded from a copy in RAM, so that PID 1 keeps no file of the old system open. The root is changed
// for the exec only: the working directory stays behind in the old root, and upgraded returns to it.
#pragma once

#include "init/common/watchdog.h"

#include <optional>
#include <string>
#include <string_view>

namespace vx::init {

struct upgrade_request {
    std::string prefix; // the RAM root
    std::string image;
    std::string command;
};

// The form in which failsafe mode leaves a request: the three strings, each ended by a NUL.
[[nodiscard]] std::optional<upgrade_request> parse_handover_file(std::string_view contents);

// Returns only on failure, which it has reported, with the root and the watchdog as they were.
void exec_upgraded(const upgrade_request& request, watchdog& dog);

} // namespace vx::init
