// Numbers outside the value word: what arithmetic, comparison and the number-text rule work on.
#pragma once

#include <cmath>

#include "core/text.h"
#include "interp/value/heap.h"

namespace vx {

// A double, or an integer from -2^63 to 2^64 - 1.
class uc_number {
public:
    static uc_number from_signed(int64_t value) {
        return {value < 0 ? kind::negative : kind::natural, static_cast<uint64_t>(value)};
    }
    static uc_number from_unsigned(uint64_t value) { return {kind::natural, value}; }
    static uc_number from_double(double value) { return {kind::real, std::bit_cast<uint64_t>(value)}; }
    static uc_number nan() { return from_double(NAN); }

    // The numeric conversion of any value.
    static uc_number of(const uc_value& value);
    // The number-text rule. In a literal, a leading zero selects base 8.
    static uc_number parse(std::string_view text, bool literal = false);

    bool is_double() const { return kind_ == kind::real; }
    bool is_nan() const { return is_double() && std::isnan(to_double()); }
    bool is_negative_integer() const { return kind_ == kind::negative; }

    // An integer modulo 2^64.
    uint64_t bits() const { return bits_; }
    double to_double() const;
    // A double is truncated toward zero and clamped to the integer range; NaN gives 0.
    uc_number to_integer() const;
    // The same, clamped to the signed range.
    int64_t to_int64() const;
    uc_value to_value() const;

    uc_number negated() const;
    uc_order compare(const uc_number& other) const;

private:
    enum class kind : uint8_t { natural, negative, real };

    uc_number(kind which, uint64_t bits) : bits_(bits), kind_(which) {}

    uint64_t bits_;
    kind kind_;
};

inline int64_t uc_to_int64(const uc_value& value) {
    return uc_number::of(value).to_int64();
}

// The value of a digit in bases up to 36; 36 for any other character.
constexpr unsigned uc_digit_value(char digit) {
    if (digit >= '0' && digit <= '9')
        return static_cast<unsigned>(digit - '0');
    const int letter = digit | 0x20;
    return letter >= 'a' && letter <= 'z' ? static_cast<unsigned>(letter - 'a' + 10) : 36;
}

constexpr bool uc_is_word_byte(char byte) {
    return byte == '_' || uc_digit_value(byte) < 36;
}

// Integers that live in the value word.

inline bool uc_is_small(const uc_value& value) {
    return (value.word() & uc_value::tag_mask) == uc_value::tag_integer;
}

inline bool uc_is_small_natural(const uc_value& value) {
    return (value.word() & (uc_value::tag_mask | uc_value::sign_bit)) == uc_value::tag_integer;
}

inline uintptr_t uc_small_magnitude(const uc_value& value) {
    return value.word() >> uc_value::magnitude_shift;
}

inline intptr_t uc_small_get(const uc_value& value) {
    const auto magnitude = static_cast<intptr_t>(uc_small_magnitude(value));
    return value.word() & uc_value::sign_bit ? -magnitude : magnitude;
}

inline uc_value uc_small_new(uintptr_t magnitude, bool negative = false) {
    return uc_value::from_word(magnitude << uc_value::magnitude_shift | (negative ? uc_value::sign_bit : 0) |
                               uc_value::tag_integer);
}

} // namespace vx
