#include "interp/vm/operators.h"

#include "interp/value/compare.h"
#include "interp/value/object.h"
#include "interp/vm.h"

namespace vx {
namespace {

constexpr uint64_t shift_mask = 63;

uc_number integer(uint64_t bits, bool is_signed) {
    return is_signed ? uc_number::from_signed(static_cast<int64_t>(bits)) : uc_number::from_unsigned(bits);
}

double double_arithmetic(uc_op op, double left, double right) {
    switch (op) {
    case uc_op::ADD:
        return left + right;
    case uc_op::SUB:
        return left - right;
    case uc_op::MUL:
        return left * right;
    case uc_op::DIV:
        if (right == 0)
            return INFINITY;
        return std::isinf(right) && std::isfinite(left) ? 0.0 : left / right;
    case uc_op::MOD:
        return std::fmod(left, right);
    default:
        return std::pow(left, right);
    }
}

uc_number integer_power(const uc_number& base, const uc_number& exponent) {
    if (exponent.is_negative_integer())
        return uc_number::from_double(1 / std::pow(base.to_double(), -exponent.to_double()));

    uint64_t result = 1;
    for (uint64_t factor = base.bits(), left = exponent.bits(); left; left >>= 1, factor *= factor) {
        if (left & 1)
            result *= factor;
    }
    return integer(result, base.is_negative_integer());
}

uc_number integer_division(uc_op op, uint64_t left, uint64_t right, bool is_signed) {
    const bool quotient = op == uc_op::DIV;
    if (right == 0)
        return uc_number::from_double(quotient ? INFINITY : NAN);
    if (!is_signed)
        return uc_number::from_unsigned(quotient ? left / right : left % right);

    const auto dividend = static_cast<int64_t>(left);
    const auto divisor = static_cast<int64_t>(right);
    // The processor would trap on the most negative number.
    if (divisor == -1)
        return integer(quotient ? 0 - left : 0, true);
    return uc_number::from_signed(quotient ? dividend / divisor : dividend % divisor);
}

// Modulo 2^64; the result is signed when an operand is negative.
uc_number integer_arithmetic(uc_op op, const uc_number& a, const uc_number& b) {
    const bool is_signed = a.is_negative_integer() || b.is_negative_integer();
    const uint64_t left = a.bits();
    const uint64_t right = b.bits();

    switch (op) {
    case uc_op::ADD:
        return integer(left + right, is_signed);
    case uc_op::SUB:
        return integer(left - right, is_signed || left < right);
    case uc_op::MUL:
        return integer(left * right, is_signed);
    case uc_op::EXP:
        return integer_power(a, b);
    case uc_op::BOR:
        return integer(left | right, is_signed);
    case uc_op::BXOR:
        return integer(left ^ right, is_signed);
    case uc_op::BAND:
        return integer(left & right, is_signed);
    case uc_op::LSHIFT:
        return integer(left << (right & shift_mask), is_signed);
    case uc_op::RSHIFT:
        return is_signed ? uc_number::from_signed(static_cast<int64_t>(left) >> (right & shift_mask))
                         : uc_number::from_unsigned(left >> (right & shift_mask));
    default:
        return integer_division(op, left, right, is_signed);
    }
}

bool contains(const uc_value& container, const uc_value& needle) {
    if (auto* object = uc_if<uc_object>(container))
        return needle.is_string() && object->find(needle);
    return std::ranges::any_of(ucv_array_items(container),
                               [&](const uc_value& item) { return uc_is_same_element(item, needle); });
}

} // namespace

void uc_concatenate(uc_vm* vm, uc_value& string, const uc_value& right) {
    constexpr size_t typical_number_length = 8;
    uc_stringbuf text(std::move(string), right.is_string() ? uc_text(right).size() : typical_number_length);
    ucv_to_stringbuf_formatted(vm, text, right);
    string = text.finish();
}

uc_value uc_arithmetic(uc_vm& vm, uc_op op, uc_value left, const uc_value& right) {
    if (op == uc_op::ADD && (left.is_string() || right.is_string())) {
        left = ucv_to_string_value(&vm, left);
        uc_concatenate(&vm, left, right);
        return left;
    }

    const uc_number a = uc_number::of(left);
    const uc_number b = uc_number::of(right);
    if ((op >= uc_op::BOR && op <= uc_op::BAND) || op == uc_op::LSHIFT || op == uc_op::RSHIFT)
        return integer_arithmetic(op, a.to_integer(), b.to_integer()).to_value();
    if (op < uc_op::ADD || op > uc_op::EXP)
        return uc_vm_raise_exception(vm, uc_exception_type::runtime, "undefined arithmetic operation %d",
                                     std::to_underlying(op));

    if (a.is_nan() || b.is_nan())
        return ucv_double_new(NAN);
    if (a.is_double() || b.is_double())
        return ucv_double_new(double_arithmetic(op, a.to_double(), b.to_double()));
    return integer_arithmetic(op, a, b).to_value();
}

uc_value uc_unary(uc_op op, const uc_value& operand) {
    const uc_number number = uc_number::of(operand);
    if (op == uc_op::COMPL)
        return uc_number::from_unsigned(~number.to_integer().bits()).to_value();
    return (op == uc_op::MINUS ? number.negated() : number).to_value();
}

bool uc_relate(uc_op op, const uc_value& left, const uc_value& right) {
    if (op == uc_op::IN)
        return contains(right, left);
    if (op == uc_op::EQS || op == uc_op::NES)
        return ucv_is_strictly_equal(left, right) == (op == uc_op::EQS);
    return ucv_compare(static_cast<uc_relation>(op), left, right);
}

} // namespace vx
