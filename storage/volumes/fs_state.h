// How far the data volume has been set up. It is kept as the target of a link in the volume's root.
#pragma once

#include "core/export.h"

#include <cstdint>
#include <string_view>

namespace vx {

inline constexpr std::string_view fs_state_link = ".fs_state";

enum class fs_state : uint8_t {
    unknown,
    pending, // being filled or erased: a boot that finds it so starts afresh
    ready,
};

[[nodiscard]] VX_EXPORT fs_state fs_state_get(std::string_view dir);
VX_EXPORT bool fs_state_set(std::string_view dir, fs_state state);

} // namespace vx
