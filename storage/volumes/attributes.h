// Files of one line, such as the attributes in sysfs.
#pragma once

#include "core/export.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx {

// The first line, without the blanks and control characters at its end.
[[nodiscard]] VX_EXPORT std::optional<std::string> read_string_from_file(std::string_view dir, std::string_view file);

[[nodiscard]] VX_EXPORT std::optional<uint64_t> read_uint_from_file(std::string_view dir, std::string_view file);

} // namespace vx
