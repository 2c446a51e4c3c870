// Byte patterns that both the volumes and the flash writer know.
#pragma once

#include "core/bytes.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace vx {

using marker = std::array<uint8_t, 4>;

inline constexpr uint8_t erased_byte = 0xff;
inline constexpr marker erased_marker{erased_byte, erased_byte, erased_byte, erased_byte};

// Nothing from here on is of any value. At the start of a volume it asks for a factory reset; at the start of a later
// erase block it ends a jffs2 file system.
inline constexpr marker end_marker{0xde, 0xad, 0xc0, 0xde};

inline constexpr uint16_t jffs2_magic = 0x1985;

[[nodiscard]] inline bool has_marker(byte_view data, const marker& wanted) {
    return data.size() >= wanted.size() && std::ranges::equal(data.first(wanted.size()), wanted);
}

} // namespace vx
