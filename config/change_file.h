// The text of a change file: one record for each edit, such as |network.lan.dns='192.0.2.1'.
// A record is one quoted word, and so spans several lines if its value does.
#pragma once

#include "config/error.h"
#include "config/tree.h"

namespace vx {

void append_change(std::string& out, std::string_view package, const uci_change_record& change);

struct change_file_entry {
    std::string_view text;                // the record as it stands in the file
    uci_result<uci_change_record> change; // an error if it is malformed or for another package
};

// Takes the next record off the front of `text`; nothing when none is left.
std::optional<change_file_entry> take_change(std::string_view& text, std::string_view package);

// Applies a change file, skipping the records that fail. Returns how many did not.
std::size_t replay_changes(std::string_view text, uci_config_package& package, bool keep_saved_changes);

} // namespace vx
