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
    std::string_view alone;
    std::string_view in_brackets; // where a class cannot be negated, so the other bytes are listed
};

constexpr character_class character_classes[] = {
    {'d', "[[:digit:]]", "[:digit:]"},   {'D', "[^[:digit:]]", "\x01-/:-\xff"},
    {'s', "[[:space:]]", "[:space:]"},   {'S', "[^[:space:]]", "\x01-\x08\x0e-\x1f!-\xff"},
    {'w', "[[:alnum:]_]", "[:alnum:]_"}, {'W', "[^[:alnum:]_]", "\x01-/:-@[.[.]-^`{-\xff"},
};

class pattern_reader {
public:
    pattern_reader(std::string_view& text, uc_stringbuf& out, bool literal)
        : text_(text), out_(out), literal_(literal) {}

    uc_lex_result read() {
        uc_lex_result result;
        while (result && !text_.empty()) {
            const char byte = take_byte(text_);
            if (byte == '/' && literal_)
                return {};
            if (byte == '\\')
                result = read_escape(false);
            else if (byte == '[')
                result = read_brackets();
            else
                out_.append(byte);
        }
        return result && literal_ ? unterminated : result;
    }

private:
    uc_lex_result read_escape(bool in_brackets) {
        if (text_.empty())
            return unterminated;

        const char letter = text_.front();
        const auto* known = std::ranges::find(character_classes, letter, &character_class::letter);
        const bool back_reference = !literal_ && letter >= '1' && letter <= '9';
        if (known != std::end(character_classes))
            out_.append(in_brackets ? known->in_brackets : known->alone);
        else if (in_brackets && std::string_view("[]^-").contains(letter))
            out_.printf("[.%c.]", letter);
        else if (!in_brackets && (back_reference || std::string_view("^bB<>.[$()|*+?{\\").contains(letter)))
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

        uc_lex_result result;
        while (result && !copy("]")) {
            if (text_.empty())
                return unterminated;
            if (consume_prefix(text_, "\\"))
                result = read_escape(true);
            else if (!copy_group("[.", ".]") && !copy_group("[=", "=]") && !copy_group("[:", ":]"))
                out_.append(take_byte(text_));
        }
        return result;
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
    bool literal_;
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
    return pattern_reader(text, out, true).read();
}

uc_value uc_translate_pattern(std::string_view pattern) {
    std::string_view rest = pattern;
    uc_stringbuf out;
    // What we cannot make sense of is left for the regex library to judge.
    return pattern_reader(rest, out, false).read() ? out.finish() : ucv_string_new(pattern);
}

} // namespace vx
