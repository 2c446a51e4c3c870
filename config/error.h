// The result codes of the configuration library. Their numbers and texts are seen by scripts.
#pragma once

#include "core/export.h"

#include <cstddef>
#include <expected>
#include <string_view>

namespace vx {

enum class uci_error_code : int {
    ok = 0,
    out_of_memory = 1,
    invalid_argument = 2,
    not_found = 3,
    io = 4,
    parse = 5,
    duplicate = 6,
    unknown = 7,
};

template <typename T>
using uci_result = std::expected<T, uci_error_code>;

// Why and where reading a text stopped. Lines count from 1, bytes within the line from 0.
struct uci_parse_error {
    std::string_view reason;
    std::size_t line = 0;
    std::size_t byte = 0;
};

VX_EXPORT std::string_view uci_error_text(uci_error_code code);

} // namespace vx
