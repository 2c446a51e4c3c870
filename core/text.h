// Text: splitting, numbers, formatting and hexadecimal. None of it depends on a locale.
#pragma once

#include "core/bytes.h"
#include "core/export.h"

#include <charconv>
#include <concepts>
#include <cstdarg>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

// A view of text that is followed by a NUL, so it can be handed to the C library without a copy.
class zstring_view : public std::string_view {
public:
    constexpr zstring_view() : std::string_view{""} {}
    constexpr zstring_view(const char* text) : std::string_view{text} {}
    constexpr zstring_view(const std::string& text) : std::string_view{text} {}
    zstring_view(std::nullptr_t) = delete;

    [[nodiscard]] constexpr const char* c_str() const { return data(); }
    void remove_suffix(size_t) = delete;
};

inline constexpr std::string_view whitespace = " \t\n\v\f\r";

[[nodiscard]] VX_EXPORT std::string_view trim(std::string_view text, std::string_view unwanted = whitespace);

// Every field between separators, the empty ones too: "a,,b" has three, "" has one.
[[nodiscard]] VX_EXPORT std::vector<std::string_view> split(std::string_view text, char separator);

// The non-empty runs between any of the separators.
[[nodiscard]] VX_EXPORT std::vector<std::string_view> split_words(std::string_view text,
                                                                  std::string_view separators = whitespace);

struct text_halves {
    std::string_view head;
    std::optional<std::string_view> tail; // absent when there was no separator
};

// Cuts at the first separator: `auto [name, value] = split_once(word, '=');`
[[nodiscard]] VX_EXPORT text_halves split_once(std::string_view text, char separator);

template <typename Range>
[[nodiscard]] std::string join(const Range& parts, std::string_view separator) {
    std::string joined;
    std::string_view before;
    for (const auto& part : parts)
        joined.append(std::exchange(before, separator)).append(part);
    return joined;
}

template <typename... Parts>
[[nodiscard]] std::string concat(const Parts&... parts) {
    std::string joined;
    ((joined += parts), ...);
    return joined;
}

// Takes the prefix off the front of `text`, if it is there.
constexpr bool consume_prefix(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix))
        return false;
    text.remove_prefix(prefix.size());
    return true;
}

[[nodiscard]] VX_EXPORT std::string to_lower(std::string_view text);
[[nodiscard]] VX_EXPORT bool equal_ignoring_case(std::string_view a, std::string_view b);

// The base that follows C's notation: "0x" begins a hexadecimal number and "0" an octal one.
inline constexpr int any_base = 0;

// Takes a number off the front of `text`. No digits, or a number that T cannot hold, leave `text` as it was.
template <std::integral T>
[[nodiscard]] std::optional<T> take_number(std::string_view& text, int base = 10) {
    using magnitude_type = std::make_unsigned_t<T>;

    std::string_view digits = text;
    const bool negative = std::is_signed_v<T> && digits.starts_with('-');
    if (negative)
        digits.remove_prefix(1);
    if ((base == any_base || base == 16) && (digits.starts_with("0x") || digits.starts_with("0X"))) {
        digits.remove_prefix(2);
        base = 16;
    } else if (base == any_base) {
        base = digits.starts_with('0') ? 8 : 10;
    }

    magnitude_type magnitude{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    const auto value = static_cast<T>(negative ? 0 - magnitude : magnitude);
    if (error != std::errc{} || (magnitude != 0 && std::cmp_less(value, 0) != negative))
        return std::nullopt;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    return value;
}

// The whole text as a number that T can hold.
template <std::integral T>
[[nodiscard]] std::optional<T> parse_number(std::string_view text, int base = 10) {
    const auto value = take_number<T>(text, base);
    return text.empty() ? value : std::nullopt;
}

// printf into a string. These keep errno, and so does "%m".
[[nodiscard, gnu::format(printf, 1, 2)]] VX_EXPORT std::string strprintf(const char* format, ...);
[[nodiscard, gnu::format(printf, 1, 0)]] VX_EXPORT std::string vstrprintf(const char* format, va_list arguments);
[[gnu::format(printf, 2, 3)]] VX_EXPORT void append_printf(std::string& text, const char* format, ...);

// Two lower-case digits a byte, with the separator between bytes.
[[nodiscard]] VX_EXPORT std::string to_hex(byte_view bytes, std::string_view separator = {});

// An even number of digits in either case, and nothing else.
[[nodiscard]] VX_EXPORT std::optional<byte_vector> from_hex(std::string_view digits);

// Appends a code point of at most 21 bits in UTF-8.
VX_EXPORT void append_utf8(std::string& text, uint32_t code_point);

// The two ways to spell a single quote between single quotes.
inline constexpr std::string_view quote_after_backslash = R"('\'')";
inline constexpr std::string_view quote_in_double_quotes = R"('"'"')";

// The text as one word of the shell's, in single quotes.
[[nodiscard]] VX_EXPORT std::string shell_quote(std::string_view text, std::string_view quote = quote_after_backslash);

} // namespace vx
