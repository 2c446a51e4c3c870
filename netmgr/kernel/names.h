// The names that the configuration may use for the kernel's routing numbers.
#pragma once

#include "core/text.h"

#include <cstdint>
#include <optional>

namespace vx::netmgr {

// A number, a built-in name, or a name from the file.
[[nodiscard]] std::optional<uint32_t> system_resolve_rt_table(std::string_view name,
                                                              zstring_view file = "/etc/iproute2/rt_tables");
[[nodiscard]] std::optional<uint8_t> system_resolve_rt_proto(std::string_view name,
                                                             zstring_view file = "/etc/iproute2/rt_protos");

// RTN_*, by name only.
[[nodiscard]] std::optional<uint8_t> system_resolve_rt_type(std::string_view name);

} // namespace vx::netmgr
