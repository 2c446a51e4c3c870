// Path references in text form, as the command line and the change files write them.
#pragma once

#include "config/uci.h"

namespace vx {

// Parses section[.option][=value] into the reference. The section is not judged: it may be a position.
bool parse_below_package(std::string_view text, uci_path_ref& ref);

} // namespace vx
