#include "interp/compiler/escapes.h"

#include "interp/value/number.h"

namespace vx {
namespace {

constexpr std::unexpected invalid_escape{"Invalid escape sequence"};
constexpr std::unexpected unterminated{uc_unterminated_string};

constexpr uint32_t high_surrogates = 0xd800;
constexpr uint32_t low_surrogates = 0xdc00;
constexpr uint32_t surrogate_bits = 0x3ff;
constexpr uint32_t replacement_character = 0xfffd;

char take_byte(std::string_view& text) {
    const char byte = text.front();
    text.remove_prefix(1);
    return byte;
}

std::optional<uint32_t> take_digits(std::string_view& text, unsigned base, size_t fewest, size_t most) {
    uint32_t number = 0;
    size_t count = 0;
    for (; count < most && !text.empty() && uc_digit_value(text.front()) < base; count++)
        number = number * base + uc_digit_value(take_byte(text));
    return count >= fewest ? std::optional(number) : std::nullopt;
}

bool is_surrogate(uint32_t unit, uint32_t kind) {
    return (unit & ~surrogate_bits) == kind;
}

// A UTF-16 unit, together with the escape after it when the two are a pair.
std::optional<uint32_t> take_code_point(std::string_view& text) {
    const auto unit = take_digits(text, 16, 4, 4);
    if (!unit || !(is_surrogate(*unit, high_surrogates) || is_surrogate(*unit, low_surrogates)))
        return unit;

    std::string_view ahead = text;
    const uint32_t low = consume_prefix(ahead, "\\u") ? take_digits(ahead, 16, 4, 4).value_or(0) : 0;
    if (!is_surrogate(*unit, high_surrogates) || !is_surrogate(low, low_surrogates))
        return replacement_character;
    text = ahead;
    return 0x10000 + ((*unit & surrogate_bits) << 10 | (low & surrogate_bits));
}

struct character_class {
    char letter;
    std::string_view posix;
};

constexpr character_class character_classes[] = {
    {'d', "[[:digit:]]"},  {'D', "[^[:digit:]]"}, {'s', "[[:space:]]"},
    {'S', "[^[:space:]]"}, {'w', "[[:alnum:]_]"}, {'W', "[^[:alnum:]_]"},
};

// A regular expression literal in POSIX syntax. A bracket expression is the regex library's own syntax, in which a
// backslash is an ordinary character, so it is copied as it stands.
class pattern_reader {
public:
    pattern_reader(std::string_view& text, uc_stringbuf& out) : text_(text), out_(out) {}

    uc_lex_result read() {
        uc_lex_result result;
        while (result && !text_.empty()) {
            const char byte = take_byte(text_);
            if (byte == '/')
                return {};
            if (byte == '\\')
                result = read_escape();
            else if (byte == '[')
                result = read_brackets();
            else
                out_.append(byte);
        }
        return result ? unterminated : result;
    }

private:
    uc_lex_result read_escape() {
        if (text_.empty())
            return unterminated;

        const char letter = text_.front();
        const auto* known = std::ranges::find(character_classes, letter, &character_class::letter);
        if (known != std::end(character_classes))
            out_.append(known->posix);
        else if (std::string_view("^bB<>.[$()|*+?{\\").contains(letter))
            out_.printf("\\%c", letter);
        else
            return uc_take_escape(text_, out_);

        text_.remove_prefix(1);
        return {};
    }

    uc_lex_result read_brackets() {
        out_.append('[');
        copy("^");
        copy("]");
        while (!copy("]")) {
            if (text_.empty())
                return unterminated;
            if (!copy_group("[.", ".]") && !copy_group("[=", "=]") && !copy_group("[:", ":]"))
                out_.append(take_byte(text_));
        }
        return {};
    }

    bool copy(std::string_view expected) {
        const bool found = consume_prefix(text_, expected);
        if (found)
            out_.append(expected);
        return found;
    }

    bool copy_group(std::string_view open, std::string_view close) {
        const size_t end = text_.starts_with(open) ? text_.find(close, open.size()) : std::string_view::npos;
        return end != std::string_view::npos && copy(text_.substr(0, end + close.size()));
    }

    std::string_view& text_;
    uc_stringbuf& out_;
};

} // namespace

uc_lex_result uc_take_escape(std::string_view& text, uc_stringbuf& out) {
    constexpr std::string_view letters = "abefnrtv";
    constexpr std::string_view controls = "\a\b\033\f\n\r\t\v";
    if (text.empty())
        return unterminated;

    if (consume_prefix(text, "u")) {
        const auto code_point = take_code_point(text);
        if (!code_point)
            return invalid_escape;
        out.append_utf8(*code_point);
    } else if (text.front() == 'x' || uc_digit_value(text.front()) < 8) {
        const auto byte = consume_prefix(text, "x") ? take_digits(text, 16, 2, 2) : take_digits(text, 8, 1, 3);
        if (!byte || *byte > UINT8_MAX)
            return invalid_escape;
        out.append(static_cast<char>(*byte));
    } else {
        const char letter = take_byte(text);
        out.append(letters.contains(letter) ? controls[letters.find(letter)] : letter);
    }
    return {};
}

uc_lex_result uc_take_pattern(std::string_view& text, uc_stringbuf& out) {
    return pattern_reader(text, out).read();
}

} // namespace vx
