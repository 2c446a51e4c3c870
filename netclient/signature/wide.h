// Unsigned 256-bit numbers in 32-bit words, the least significant first. No branch or index depends on their values.
#pragma once

#include "core/bytes.h"

namespace vx::signature {

using wide = std::array<uint32_t, 8>;
using double_wide = std::array<uint32_t, 16>;

template <typename Number = wide>
[[nodiscard]] Number from_little_endian(byte_view bytes) {
    // Reads just as many bytes as the number holds: the default type takes 32, even from a longer
    // view.
    byte_reader reader{bytes};
    Number number;
    for (uint32_t& word : number)
        word = reader.number<uint32_t>(std::endian::little);
    return number;
}

[[nodiscard]] inline std::array<uint8_t, sizeof(wide)> to_little_endian(const wide& number) {
    std::array<uint8_t, sizeof(wide)> bytes{};
    for (size_t i = 0; i < number.size(); ++i)
        store(bytes, i * sizeof(uint32_t), number[i], std::endian::little);
    return bytes;
}

[[nodiscard]] inline uint32_t bit_of(std::span<const uint32_t> number, size_t position) {
    // The remainder binds first, then the shift, then the mask: position 255 is bit 31 of word 7.
    return number[position / 32] >> position % 32 & 1;
}

// Returns the carry.
inline uint32_t add_to(wide& sum, const wide& addend) {
    uint64_t carry = 0;
    for (size_t i = 0; i < sum.size(); ++i) {
        carry += uint64_t{sum[i]} + addend[i];
        sum[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    return static_cast<uint32_t>(carry);
}

// Returns the borrow.
inline uint32_t subtract_from(wide& difference, const wide& subtrahend) {
    uint64_t borrow = 0;
    for (size_t i = 0; i < difference.size(); ++i) {
        // If the word goes below zero, the 64-bit result wraps and its top bit is set: 0 - 1
        // stores 0xffffffff and borrows 1.
        const uint64_t word = uint64_t{difference[i]} - subtrahend[i] - borrow;
        difference[i] = static_cast<uint32_t>(word);
        borrow = word >> 63;
    }
    return static_cast<uint32_t>(borrow);
}

// a * b + c
[[nodiscard]] inline double_wide multiply_add(const wide& a, const wide& b, const wide& c = {}) {
    double_wide result{};
    std::ranges::copy(c, result.begin());
    for (size_t i = 0; i < a.size(); ++i) {
        uint64_t carry = 0;
        for (size_t j = 0; j < b.size(); ++j) {
            // Cannot overflow: the largest product and two largest words add up to exactly 2^64 -
            // 1.
            carry += uint64_t{a[i]} * b[j] + result[i + j];
            result[i + j] = static_cast<uint32_t>(carry);
            carry >>= 32;
        }
        // No earlier round has reached this word, so it is set, not added to.
        result[i + b.size()] = static_cast<uint32_t>(carry);
    }
    return result;
}

// `condition` is 0 or 1.
inline void replace_if(uint32_t condition, wide& number, const wide& replacement) {
    // The mask is all ones for condition 1 and zero for 0. Every word is written either way, so
    // the choice does not show in the timing.
    for (size_t i = 0; i < number.size(); ++i)
        number[i] ^= (0 - condition) & (number[i] ^ replacement[i]);
}

// Subtracts the modulus once, if the number has reached it.
inline void reduce_once(wide& number, const wide& modulus) {
    // No borrow means that the number was at least the modulus, and the lessened copy replaces it:
    // with modulus 5, 7 becomes 2 and 4 stays.
    wide lessened = number;
    replace_if(subtract_from(lessened, modulus) ^ 1, number, lessened);
}

} // namespace vx::signature
