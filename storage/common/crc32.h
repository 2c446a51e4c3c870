// The register of the reflected IEEE CRC-32. Formats differ in where it starts and in whether it is inverted at the
// end, so both are left to the caller.
#pragma once

#include "core/bytes.h"

#include <array>
#include <cstdint>

namespace vx {

inline constexpr auto crc32_table = [] {
    constexpr uint32_t polynomial = 0xedb88320;
    std::array<uint32_t, 256> table{};
    for (uint32_t byte = 0; byte < table.size(); ++byte) {
        uint32_t value = byte;
        for (int bit = 0; bit < 8; ++bit)
            value = (value >> 1) ^ (value & 1 ? polynomial : 0);
        table[byte] = value;
    }
    return table;
}();

[[nodiscard]] constexpr uint32_t crc32_update(uint32_t crc, byte_view data) {
    for (const uint8_t byte : data)
        crc = crc32_table[(crc ^ byte) & 0xff] ^ (crc >> 8);
    return crc;
}

} // namespace vx
