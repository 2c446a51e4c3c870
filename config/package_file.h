// The text of a package file, read into a tree and written from one.
#pragma once

#include "config/uci.h"

namespace vx {

// Whether a name can be a package's and, being joined to a directory, stays a visible file in it.
bool is_safe_package_name(std::string_view name);

// Adds what the text says to the package and records nothing. "package" lines are ignored.
uci_error_code parse_package(uci_session& session, std::string_view text, uci_config_package& package);

} // namespace vx
