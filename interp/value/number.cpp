/*
 * Reads numbers from text and from script values, and negates, clamps, compares and stores them.
 * uc_number carries 64 bits with a kind that says how to read them: unsigned, negative two's
 * complement or double. Text and values come in through parse() and of(), and to_value() leads
 * back to a script value, held in the word itself when an integer's magnitude fits. The getters
 * for script values report through errno, which they set on every call, and return a clamped
 * number or 0 on failure.
 */
#include "interp/value/number.h"

#include <cerrno>
#include <charconv>

namespace vx {
namespace {

// Both powers are exact as doubles, while INT64_MAX and UINT64_MAX round up to them, so the upper
// range checks treat the power itself as out of range.
constexpr double two_to_63 = 0x1p63;
constexpr double two_to_64 = 0x1p64;
constexpr uint64_t max_exact_in_double = uint64_t{1} << 53;

// Negating INT64_MIN would overflow as a signed number; the unsigned subtraction gives 2^63.
uint64_t magnitude_of(int64_t number) {
    return number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
}

template <class T>
uc_order order_of(T a, T b) {
    if (a == b)
        return uc_order::equal;
    if (a < b)
        return uc_order::less;
    return a > b ? uc_order::greater : uc_order::unordered;
}

// Takes the prefix, if any, off the digits.
int take_base(std::string_view& digits, bool literal) {
    if (digits.size() < 2 || digits[0] != '0')
        return 10;
    // In a literal `017` is base 8 and gives 15; as plain text it is decimal 17. The zero can stay
    // among the digits, whereas the letter prefixes must go because std::from_chars does not take
    // them.
    if (literal && uc_digit_value(digits[1]) < 10)
        return 8;

    const int letter = digits[1] | 0x20;
    const int base = letter == 'x' ? 16 : letter == 'o' ? 8 : letter == 'b' ? 2 : 10;
    if (base != 10)
        digits.remove_prefix(2);
    return base;
}

uc_number parse_double(std::string_view text) {
    const std::string terminated(text);
    char* end = nullptr;
    const double number = std::strtod(terminated.c_str(), &end);
    return end == terminated.c_str() + terminated.size() ? uc_number::from_double(number) : uc_number::nan();
}

uc_number parse_magnitude(std::string_view text, bool literal) {
    std::string_view digits = text;
    const int base = take_base(digits, literal);
    const bool may_be_double = base == 10 || base == 16;

    uint64_t magnitude = 0;
    const auto [stop, error] = std::from_chars(digits.begin(), digits.end(), magnitude, base);
    if (error == std::errc::invalid_argument)
        return uc_number::nan();
    // Reading stops at the first character that is no digit. For `1.5e3` that is the point, so
    // strtod reads the whole text again as 1500; `12a` gives NaN. This test precedes the overflow
    // case so that a long number with a fraction becomes a double instead of being clamped.
    if (stop != digits.end()) {
        const bool fraction = *stop == '.' || *stop == 'e' || *stop == 'E';
        return may_be_double && fraction ? parse_double(text) : uc_number::nan();
    }
    // Too many digits read as the largest magnitude: unsigned, or the most negative integer once negated.
    return uc_number::from_unsigned(error == std::errc::result_out_of_range ? UINT64_MAX : magnitude);
}

// The getters' common start: errno says whether the value is a number at all.
bool check_number(const uc_value& value) {
    errno = value.is_number() ? 0 : EINVAL;
    return errno == 0;
}

} // namespace

uc_number uc_number::parse(std::string_view text, bool literal) {
    text = trim(text);
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+'))
        text.remove_prefix(1);
    // Blank text and a lone sign count as 0, not NaN.
    if (text.empty())
        return from_unsigned(0);

    const uc_number magnitude = parse_magnitude(text, literal);
    return negative ? magnitude.negated() : magnitude;
}

uc_number uc_number::of(const uc_value& value) {
    switch (value.type()) {
    case uc_type::null:
    case uc_type::boolean:
        return from_unsigned(ucv_boolean_get(value));
    case uc_type::integer: {
        if (uc_is_small(value))
            return from_signed(uc_small_get(value));
        const auto& integer = uc_as<uc_integer>(value);
        // The flag marks bits above INT64_MAX, which would turn negative if read as signed.
        return integer.flagged() ? from_unsigned(integer.bits) : from_signed(static_cast<int64_t>(integer.bits));
    }
    case uc_type::double_:
        return from_double(uc_as<uc_double>(value).number);
    case uc_type::string:
        return parse(uc_text(value));
    default:
        return nan();
    }
}

double uc_number::to_double() const {
    if (is_double())
        return std::bit_cast<double>(bits_);
    return is_negative_integer() ? static_cast<double>(static_cast<int64_t>(bits_)) : static_cast<double>(bits_);
}

uc_number uc_number::to_integer() const {
    if (!is_double())
        return *this;
    const double number = to_double();
    if (std::isnan(number))
        return from_unsigned(0);
    // The limits are checked before the casts, as converting a double that does not fit is
    // undefined. Thus 1e30 gives UINT64_MAX and -1e30 gives INT64_MIN.
    if (number < 0)
        return from_signed(number < -two_to_63 ? INT64_MIN : static_cast<int64_t>(number));
    return from_unsigned(number >= two_to_64 ? UINT64_MAX : static_cast<uint64_t>(number));
}

int64_t uc_number::to_int64() const {
    const uc_number integer = to_integer();
    return !integer.is_negative_integer() && integer.bits_ > INT64_MAX ? INT64_MAX
                                                                       : static_cast<int64_t>(integer.bits_);
}

uc_value uc_number::to_value() const {
    if (is_double())
        return ucv_double_new(to_double());
    return is_negative_integer() ? ucv_int64_new(static_cast<int64_t>(bits_)) : ucv_uint64_new(bits_);
}

uc_number uc_number::negated() const {
    if (is_double())
        return from_double(-to_double());
    // Negated, -2^63 would be 2^63 and is clamped to INT64_MAX.
    if (is_negative_integer())
        return from_unsigned(std::min<uint64_t>(0 - bits_, INT64_MAX));
    return from_signed(bits_ > INT64_MAX ? INT64_MIN : -static_cast<int64_t>(bits_));
}

uc_order uc_number::compare(const uc_number& other) const {
    if (is_double() || other.is_double())
        return order_of(to_double(), other.to_double());
    if (kind_ != other.kind_)
        return is_negative_integer() ? uc_order::less : uc_order::greater;
    // The bits of two negative numbers sort correctly as unsigned: -2 is 2^64 - 2, below -1 at
    // 2^64 - 1.
    return order_of(bits_, other.bits_);
}

uc_value ucv_int64_new(int64_t number) {
    if (const uint64_t magnitude = magnitude_of(number); magnitude <= uc_value::max_magnitude)
        return uc_small_new(static_cast<uintptr_t>(magnitude), number < 0);
    return uc_make<uc_integer>(static_cast<uint64_t>(number), false);
}

uc_value ucv_uint64_new(uint64_t number) {
    if (number <= uc_value::max_magnitude)
        return uc_small_new(static_cast<uintptr_t>(number));
    return uc_make<uc_integer>(number, number > INT64_MAX);
}

uc_value ucv_double_new(double number) {
    return uc_make<uc_double>(number);
}

int64_t ucv_int64_get(const uc_value& value) {
    if (!check_number(value))
        return 0;
    const uc_number number = uc_number::of(value);
    // The range test is written as a negation so that NaN fails it too, giving ERANGE and 0. A
    // fraction within range, such as 3.7, is cut to 3 without an error.
    if (number.is_double() ? !(number.to_double() >= -two_to_63 && number.to_double() < two_to_63)
                           : ucv_is_unsigned(value))
        errno = ERANGE;
    return number.to_int64();
}

uint64_t ucv_uint64_get(const uc_value& value) {
    if (!check_number(value))
        return 0;
    const uc_number number = uc_number::of(value);
    if (number.is_double() ? !(number.to_double() >= 0 && number.to_double() < two_to_64)
                           : number.is_negative_integer())
        errno = ERANGE;
    const uc_number integer = number.to_integer();
    return integer.is_negative_integer() ? 0 : integer.bits();
}

double ucv_double_get(const uc_value& value) {
    if (!check_number(value))
        return 0;
    const uc_number number = uc_number::of(value);
    // An integer beyond 2^53 in magnitude may be rounded, so it is flagged even if it happens to
    // convert exactly. to_int64() clamps large unsigned values, which still leaves them over the
    // limit.
    if (!number.is_double() && magnitude_of(number.to_int64()) > max_exact_in_double)
        errno = ERANGE;
    return number.to_double();
}

uc_value ucv_to_number(const uc_value& value) {
    return value.is_number() ? value : uc_number::of(value).to_value();
}

} // namespace vx
