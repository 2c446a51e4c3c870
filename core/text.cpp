/*
 * Cuts text into pieces, formats it printf-style and converts it to and from hexadecimal, UTF-8
 * and shell words. The trimming and splitting functions return views into the caller's text, which
 * must outlive them; the others build or extend strings. The printf functions all end in
 * append_vprintf, which looks after errno, and shell_quote is made from split and join.
 */
#include "core/text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

namespace vx {

namespace {

char lower_case(char letter) {
    return letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter;
}

[[gnu::format(printf, 2, 0)]] void append_vprintf(std::string& text, const char* format, va_list arguments) {
    const int saved_errno = errno;
    va_list second_try;
    // The first vsnprintf uses up `arguments`, so a second pass needs its own copy.
    va_copy(second_try, arguments);

    std::array<char, 256> small;
    // vsnprintf returns the length the whole text needs, even when it was cut short. A negative
    // result, an error, becomes 0 and appends nothing.
    const auto length = static_cast<size_t>(std::max(std::vsnprintf(small.data(), small.size(), format, arguments), 0));
    // The terminating NUL needs a byte too: 255 characters fit here, 256 take the other branch.
    if (length < small.size()) {
        text.append(small.data(), length);
    } else {
        // Not formatted in place: an argument may point into `text`.
        std::string large(length, '\0');
        // The first pass may have changed errno, which "%m" reads.
        errno = saved_errno;
        std::vsnprintf(large.data(), length + 1, format, second_try);
        text += large;
    }

    va_end(second_try);
    errno = saved_errno;
}

} // namespace

std::string_view trim(std::string_view text, std::string_view unwanted) {
    // When every character is unwanted the search gives npos, which min turns into the full size,
    // leaving an empty view.
    text.remove_prefix(std::min(text.find_first_not_of(unwanted), text.size()));
    // On an empty view npos + 1 wraps to 0, so the result is empty as well.
    return text.substr(0, text.find_last_not_of(unwanted) + 1);
}

text_halves split_once(std::string_view text, char separator) {
    const size_t position = text.find(separator);
    if (position == std::string_view::npos)
        return {text, std::nullopt};
    return {text.substr(0, position), text.substr(position + 1)};
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    // The rest is absent, not merely empty, once no separator is left. So "a," yields "a", then a
    // rest of "", which is still a field.
    for (std::optional rest = text; rest;) {
        const auto [field, tail] = split_once(*rest, separator);
        fields.push_back(field);
        rest = tail;
    }
    return fields;
}

std::vector<std::string_view> split_words(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> words;
    for (size_t start = text.find_first_not_of(separators); start != std::string_view::npos;) {
        // After the last word `end` is npos: substr stops at the end of the text, and the next
        // search from npos ends the loop.
        const size_t end = text.find_first_of(separators, start);
        words.push_back(text.substr(start, end - start));
        start = text.find_first_not_of(separators, end);
    }
    return words;
}

std::string to_lower(std::string_view text) {
    std::string lowered{text};
    std::ranges::transform(lowered, lowered.begin(), lower_case);
    return lowered;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, {}, lower_case, lower_case);
}

std::string vstrprintf(const char* format, va_list arguments) {
    std::string text;
    append_vprintf(text, format, arguments);
    return text;
}

std::string strprintf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = vstrprintf(format, arguments);
    va_end(arguments);
    return text;
}

void append_printf(std::string& text, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    append_vprintf(text, format, arguments);
    va_end(arguments);
}

std::string to_hex(byte_view bytes, std::string_view separator) {
    constexpr std::string_view digits = "0123456789abcdef";

    std::string text;
    for (const uint8_t byte : bytes) {
        if (!text.empty())
            text += separator;
        text += digits[byte >> 4];
        text += digits[byte & 0xf];
    }
    return text;
}

std::optional<byte_vector> from_hex(std::string_view digits) {
    if (digits.size() % 2 != 0)
        return std::nullopt;

    byte_vector bytes(digits.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Both characters must be used up, so "1g" fails. Empty input never gets here and gives an
        // empty vector.
        const auto byte = parse_number<uint8_t>(digits.substr(2 * i, 2), 16);
        if (!byte)
            return std::nullopt;
        bytes[i] = *byte;
    }
    return bytes;
}

void append_utf8(std::string& text, uint32_t code_point) {
    constexpr uint32_t first_byte_marks[] = {0x00, 0xc0, 0xe0, 0xf0};

    unsigned following = code_point < 0x80 ? 0 : code_point < 0x800 ? 1 : code_point < 0x10000 ? 2 : 3;
    // The lead byte holds the top bits and each following byte six more. U+20AC has two following
    // bytes: 0xe0 | 0x2 is e2, then come 82 and ac.
    text += static_cast<char>(first_byte_marks[following] | (code_point >> (6 * following)));
    while (following-- > 0)
        text += static_cast<char>(0x80 | ((code_point >> (6 * following)) & 0x3f));
}

std::string shell_quote(std::string_view text, std::string_view quote) {
    // Each quote in the text becomes a piece that closes the quoting, adds a quote and opens it
    // again. Empty text gives '', still one word.
    return concat('\'', join(split(text, '\''), quote), '\'');
}

} // namespace vx
