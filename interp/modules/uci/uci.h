// The module `uci`: a cursor is one session of the configuration library.
#pragma once

#include "config/uci.h"
#include "interp/modules/support.h"

namespace vx::modules::uci {

struct cursor {
    static constexpr std::string_view resource_name = "uci.cursor";

    uci_session session;
};

using result = uci_result<uc_value>;
using method = result(uc_vm& vm, uci_session& session, const uc_args& args);

inline constexpr std::unexpected invalid{uci_error_code::invalid_argument};
inline constexpr std::unexpected absent{uci_error_code::not_found};

inline result outcome(uci_error_code code) {
    return code == uci_error_code::ok ? result(success()) : std::unexpected(code);
}

// How far down a path goes: the number of names in it.
enum class depth : uint8_t { package = 1, section, option };

// Looks up the path in the first arguments, loading its package if need be. The names down to `required` must be
// given, and those down to `allowed` may be. A section or an option that does not exist is no error.
uci_result<uci_path_ref> look_up(uci_session& session, const uc_args& args, depth required, depth allowed);
// The same, where all that is named must exist.
uci_result<uci_path_ref> find(uci_session& session, const uc_args& args, depth required, depth allowed);

// reading.cpp
method cursor_load, cursor_unload, cursor_get, cursor_get_all, cursor_get_first, cursor_foreach, cursor_configs;

// editing.cpp
method cursor_add, cursor_set, cursor_rename, cursor_delete, cursor_list_append, cursor_list_remove, cursor_reorder;

// changes.cpp
method cursor_save, cursor_commit, cursor_revert, cursor_changes;

} // namespace vx::modules::uci
