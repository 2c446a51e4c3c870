// Arithmetic modulo p = 2^255 - 19. An element is any 256-bit number of its class, until canonical() picks the least.
#pragma once

#include "netclient/signature/wide.h"

namespace vx::signature {

struct field {
    static constexpr wide prime{~18U, ~0U, ~0U, ~0U, ~0U, ~0U, ~0U, ~0U >> 1};
    // 2^256 modulo p: what a carry out of the top word is worth.
    static constexpr uint32_t wrap = 38;

    wide value{};

    [[nodiscard]] wide canonical() const {
        wide least = value;
        // The largest value, 2^256 - 1, is 2p + 37, so two subtractions always reach the least
        // one.
        reduce_once(least, prime);
        reduce_once(least, prime);
        return least;
    }

    bool operator==(const field& other) const { return canonical() == other.canonical(); }

    friend field operator+(field a, const field& b) { return a.with_carry(add_to(a.value, b.value)); }

    friend field operator-(field a, const field& b) {
        const uint32_t borrow = subtract_from(a.value, b.value);
        // A borrow leaves the result 2^256 too large, which is 38 modulo p. Taking 38 off can
        // borrow once more, but not a third time. For 0 - 1 the words wrap to 2^256 - 1, and less
        // 38 that is 2p - 1, another form of -1.
        subtract_from(a.value, {wrap * subtract_from(a.value, {wrap * borrow})});
        return a;
    }

    friend field operator*(const field& a, const field& b) {
        const double_wide product = multiply_add(a.value, b.value);
        field folded;
        uint64_t carry = 0;
        for (size_t i = 0; i < folded.value.size(); ++i) {
            // The upper half counts 38 times in the lower. The sum stays far below 2^64, and at
            // most 38 is carried out at the end.
            carry += product[i] + uint64_t{wrap} * product[i + folded.value.size()];
            folded.value[i] = static_cast<uint32_t>(carry);
            carry >>= 32;
        }
        return folded.with_carry(static_cast<uint32_t>(carry));
    }

    // The exponent is no secret.
    [[nodiscard]] field power(const wide& exponent) const {
        field result{{1}};
        for (size_t position = 256; position-- > 0;) {
            result = result * result;
            if (bit_of(exponent, position))
                result = result * *this;
        }
        return result;
    }

    [[nodiscard]] field inverse() const {
        // By Fermat, a^(p-2) is 1/a. Zero has no inverse and gives zero.
        constexpr wide p_minus_2{~20U, ~0U, ~0U, ~0U, ~0U, ~0U, ~0U, ~0U >> 1};
        return power(p_minus_2);
    }

private:
    field& with_carry(uint32_t carry) {
        // The inner addition runs first. If it carries, what is left is so small that the outer
        // one cannot carry again.
        add_to(value, {wrap * add_to(value, {wrap * carry})});
        return *this;
    }
};

} // namespace vx::signature
