// The tokens of a query pattern.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vx::verirededu {

// In the order in which a syntax error lists them.
enum class token_kind : uint8_t {
    end,
    logical_and,
    logical_or,
    comma,
    equal,
    not_equal,
    greater,
    greater_equal,
    less,
    less_equal,
    matches,
    logical_not,
    label,
    root,
    current,
    dot,
    wildcard,
    open_bracket,
    close_bracket,
    open_parenthesis,
    close_parenthesis,
    boolean,
    number,
    string,
    regex,
};

inline constexpr size_t token_kind_count = static_cast<size_t>(token_kind::regex) + 1;

std::string_view token_name(token_kind kind);

struct token {
    token_kind kind = token_kind::end;
    size_t position = 0;
    std::string text{}; // of a label, a string or a regular expression
    int64_t number = 0; // the value of a number or a boolean; the regcomp flags of a regular expression
};

struct syntax_error {
    std::string message;
    size_t position = 0;
};

class lexer {
public:
    explicit lexer(std::string_view pattern) : size_{pattern.size()}, rest_{pattern} {}

    std::expected<token, syntax_error> next();

private:
    using scanned = std::expected<token, std::string_view>;

    scanned scan();
    scanned scan_word();
    scanned scan_string();
    scanned scan_regex();
    bool scan_escape(std::string& text);

    size_t size_;
    std::string_view rest_;
};

} // namespace vx::verirededu
