// What each kind of change does to a package. An edit and its later replay from a change file both come through
// here, so a change that was accepted once cannot be refused when it is read back.
#pragma once

#include "config/error.h"
#include "config/tree.h"

namespace vx {

// Applies the change without recording it. True if it is worth recording, false if there was nothing to do.
// It may be rewritten to the form in which it is recorded: a removal that names no list item loses its value.
uci_result<bool> apply_change(uci_config_package& package, uci_change_record& change);

void record_change(uci_config_package& package, uci_change_record change);

// An existing option keeps its position. Setting returns false if it had that value already.
bool set_option(uci_config_section& section, std::string_view name, std::string_view value);
void append_list_item(uci_config_section& section, std::string_view name, std::string_view item);

} // namespace vx
