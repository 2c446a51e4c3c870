// The command line of vozez.
#pragma once

#include "jail/vozez/config.h"

#include <span>

namespace vx::jail {

inline constexpr std::string_view option_letters = "cC:d:De:EfFG:h:ij:J:ln:NoO:pP:r:R:sS:uU:w:t:T:y";

// Fills the configuration from the options, and the program from what follows them. False after a message for a
// usage error; the caller then prints the usage.
[[nodiscard]] bool parse_options(std::span<const char* const> arguments, jail_config& config);

// The checks before anything is set up; false after a message. `show_usage` says whether the usage follows.
[[nodiscard]] bool check_options(const jail_config& config, bool& show_usage);

void print_usage();

// One -j argument: "<pid>:<ns>[,<ns>...]". Opens and keeps the namespaces that can be joined.
[[nodiscard]] bool join_namespaces(std::string_view argument, jail_config& config);

} // namespace vx::jail
