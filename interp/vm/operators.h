// What the operators compute.
#pragma once

#include "interp/program/opcodes.h"
#include "interp/value/number.h"

namespace vx {

// The arithmetic, bitwise and shift operators.
uc_value uc_arithmetic(uc_vm& vm, uc_op op, uc_value left, const uc_value& right);

// Appends the text of `right`, in place when `string` is the only reference.
void uc_concatenate(uc_vm* vm, uc_value& string, const uc_value& right);

uc_value uc_unary(uc_op op, const uc_value& operand);

// The comparisons and `in`.
bool uc_relate(uc_op op, const uc_value& left, const uc_value& right);

// The operators on two small non-negative integers, worked on their words. Zero when the result is no small integer.
[[gnu::always_inline]] inline uintptr_t uc_small_arithmetic(uc_op op, uintptr_t left, uintptr_t right) {
    constexpr uintptr_t tag = uc_value::tag_integer;
    constexpr unsigned shift = uc_value::magnitude_shift;
    uintptr_t result = 0;

    switch (op) {
    case uc_op::ADD:
        return __builtin_add_overflow(left, right - tag, &result) ? 0 : result;
    case uc_op::SUB:
        return left >= right ? (left - right) | tag : (right - left) | tag | uc_value::sign_bit;
    case uc_op::MUL:
        return __builtin_mul_overflow(left - tag, right >> shift, &result) ? 0 : result | tag;
    case uc_op::DIV:
        return right == tag ? 0 : (left - tag) / (right - tag) << shift | tag;
    case uc_op::MOD:
        return right == tag ? 0 : (left - tag) % (right - tag) | tag;
    case uc_op::BAND:
        return left & right;
    case uc_op::BOR:
        return left | right;
    case uc_op::BXOR:
        return (left ^ right) | tag;
    default:
        return 0;
    }
}

} // namespace vx
