// The formats in which "show", "get" and "changes" print. Scripts parse all three.
#pragma once

#include "config/tree.h"

namespace vx::uci {

struct output_style {
    std::string_view delimiter = " "; // between the items of a list
    bool stored_names = false;        // call anonymous sections cfg..., not @type[index]
};

std::string show_package(const uci_config_package& package, const output_style& style);
std::string show_section(const uci_config_section& section, const output_style& style);
std::string show_option(const uci_config_section& section, const uci_config_option& option, const output_style& style);
std::string format_value(const uci_config_option& option, const output_style& style);
std::string format_changes(const uci_config_package& package);

} // namespace vx::uci
