/*
 * Cuts a query pattern into tokens, one for each call of next. It skips blanks, notes where the
 * token starts, and lets scan choose a scanner by the first character. The scanners share the
 * unread rest of the pattern and shorten it as they go, so whatever one leaves behind begins the
 * next token. At the end of the pattern next gives an end token, however often it is called.
 */
#include "netclient/query/lexer.h"

#include "core/text.h"

#include <array>
#include <cctype>
#include <regex.h>

namespace vx::verirededu {
namespace {

// Counted in bytes after escapes are resolved: 127 pass, 128 do not.
constexpr size_t max_literal_length = 127;
constexpr std::string_view too_long = "String or label literal too long";
constexpr std::string_view unterminated = "Unterminated string";

// A name in quotes is also the token's spelling.
constexpr std::array<std::string_view, token_kind_count> token_names = {
    "End of file", "'&&'", "'||'", "','", "'='", "'!='", "'>'", "'>='", "'<'",  "'<='",   "'~'",    "'!'",   "Label",
    "'$'",         "'@'",  "'.'",  "'*'", "'['", "']'",  "'('", "')'",  "Bool", "Number", "String", "/.../",
};

// Looks the spelling up in the token names, whose order has to match token_kind because the index
// found becomes the kind: "!=" is entry 5, not_equal. Two characters are tried before one, or "!="
// would be read as "!" and "=".
std::optional<token_kind> take_punctuation(std::string_view& text) {
    for (const size_t length : {2U, 1U}) {
        const auto spelling = text.substr(0, length);
        const auto name = std::ranges::find(token_names, concat("'", spelling, "'"));
        if (name != token_names.end()) {
            text.remove_prefix(spelling.size());
            return static_cast<token_kind>(name - token_names.begin());
        }
    }
    return std::nullopt;
}

// Takes an unsigned char because isalnum is undefined for negative values, which bytes above 127
// have where char is signed.
bool is_label_character(unsigned char c) {
    return std::isalnum(c) || c == '_';
}

// Takes a backslash, "u" and four hexadecimal digits.
std::optional<uint32_t> take_code_unit(std::string_view& text) {
    constexpr size_t digits = 4;
    const auto bytes =
        consume_prefix(text, "\\u") && text.size() >= digits ? from_hex(text.substr(0, digits)) : std::nullopt;
    if (!bytes)
        return std::nullopt;
    text.remove_prefix(digits);
    return byte_reader{*bytes}.u16();
}

std::optional<uint32_t> take_code_point(std::string_view& text) {
    const auto is_surrogate = [](uint32_t unit, uint32_t first) { return unit >= first && unit < first + 0x400; };
    constexpr uint32_t high = 0xd800;
    constexpr uint32_t low = 0xdc00;

    const auto first = take_code_unit(text);
    // A low surrogate cannot come first, and a high one needs a low one right after it; either
    // half alone makes the escape invalid.
    if (!first || is_surrogate(*first, low))
        return std::nullopt;
    if (!is_surrogate(*first, high))
        return first;
    const auto second = take_code_unit(text);
    if (!second || !is_surrogate(*second, low))
        return std::nullopt;
    return 0x10000 + ((*first - high) << 10) + (*second - low);
}

} // namespace

std::string_view token_name(token_kind kind) {
    return token_names[static_cast<size_t>(kind)];
}

std::expected<token, syntax_error> lexer::next() {
    // With nothing but blanks left the search gives npos, which the minimum turns into the whole
    // rest.
    rest_.remove_prefix(std::min(rest_.find_first_not_of(" \t\n"), rest_.size()));
    const size_t position = size_ - rest_.size();
    // An error gets the position where its token starts, not the place inside the token where
    // scanning stopped.
    auto result = scan();
    if (!result)
        return std::unexpected{syntax_error{std::string{result.error()}, position}};
    result->position = position;
    return std::move(*result);
}

lexer::scanned lexer::scan() {
    if (rest_.empty())
        return token{};
    const auto first = static_cast<unsigned char>(rest_.front());
    if (first == '\'' || first == '"')
        return scan_string();
    if (first == '/')
        return scan_regex();
    // Digits may follow in a word but not begin it: "eth0" is a label, while "0" goes on to the
    // number.
    if (is_label_character(first) && !std::isdigit(first))
        return scan_word();
    if (const auto number = take_number<int64_t>(rest_))
        return token{.kind = token_kind::number, .number = *number};
    if (const auto kind = take_punctuation(rest_))
        return token{.kind = *kind};
    return std::unexpected{"Unexpected character"};
}

lexer::scanned lexer::scan_word() {
    const std::string word{rest_.begin(), std::ranges::find_if_not(rest_, is_label_character)};
    rest_.remove_prefix(word.size());
    if (word.size() > max_literal_length)
        return std::unexpected{too_long};
    // These two words are never labels, so a member named "true" can only be reached in quotes, as
    // in @["true"].
    if (word == "true" || word == "false")
        return token{.kind = token_kind::boolean, .number = word == "true"};
    return token{.kind = token_kind::label, .text = word};
}

lexer::scanned lexer::scan_string() {
    // Only the same kind of quote ends the string; the other kind is ordinary text inside it.
    const auto quote = rest_.substr(0, 1);
    rest_.remove_prefix(1);

    token result{.kind = token_kind::string};
    while (!consume_prefix(rest_, quote)) {
        // A lone backslash at the end has to be caught here, since scan_escape reads the character
        // after it.
        if (rest_.empty() || rest_ == "\\")
            return std::unexpected{unterminated};
        if (rest_.front() != '\\') {
            result.text += rest_.front();
            rest_.remove_prefix(1);
        } else if (!scan_escape(result.text)) {
            return std::unexpected{"Invalid escape sequence"};
        }
        if (result.text.size() > max_literal_length)
            return std::unexpected{too_long};
    }
    return result;
}

bool lexer::scan_escape(std::string& text) {
    // The two strings run in parallel: "n" is at index 6 in the first, and a newline is at index 6
    // in the second.
    constexpr std::string_view letters = "\"'\\/bfnrt";
    constexpr std::string_view meanings = "\"'\\/\b\f\n\r\t";

    if (const size_t index = letters.find(rest_[1]); index != std::string_view::npos) {
        text += meanings[index];
        rest_.remove_prefix(2);
        return true;
    }
    const auto code_point = take_code_point(rest_);
    if (code_point)
        append_utf8(text, *code_point);
    return code_point.has_value();
}

// Only "\/" is ours to resolve; every other escape belongs to the regular expression.
lexer::scanned lexer::scan_regex() {
    rest_.remove_prefix(1);

    // Starts with REG_NEWLINE, so "." does not match a newline and "^" and "$" also match at line
    // breaks; the flag "s" takes that away.
    token result{.kind = token_kind::regex, .number = REG_NEWLINE};
    while (!consume_prefix(rest_, "/")) {
        if (rest_.empty())
            return std::unexpected{unterminated};
        // A backslash is taken together with the character after it, so an escaped slash does not
        // end the expression, but the slash after an escaped backslash does.
        const auto piece = rest_.substr(0, rest_.front() == '\\' ? 2 : 1);
        result.text += piece == "\\/" ? "/" : piece;
        rest_.remove_prefix(piece.size());
    }

    // Flags may come in any order and repeat. The first other character is left for the next
    // token.
    for (;;) {
        if (consume_prefix(rest_, "i"))
            result.number |= REG_ICASE;
        else if (consume_prefix(rest_, "s"))
            result.number &= ~REG_NEWLINE;
        else if (consume_prefix(rest_, "e"))
            result.number |= REG_EXTENDED;
        else
            return result;
    }
}

} // namespace vx::verirededu
