#include "interp/compiler/token.h"

#include <array>

#include "core/text.h"

namespace vx {
namespace {

// By kind. A name with a capital describes the token instead of spelling it.
// clang-format off
constexpr auto spellings = std::to_array<std::string_view>({
    "", "{{", "}}", "{%", "%}",
    "if", "else", ",", "=", "+=",
    "-=", "*=", "/=", "%=", "<<=",
    ">>=", "&=", "^=", "|=", "?",
    ":", "||", "&&", "|", "^",
    "&", "===", "!==", "==", "!=",
    "<", "<=", ">", ">=", "in",
    "<<", ">>", "+", "-", "*",
    "/", "%", "**", "!", "~",
    "++", "--", ".", "[", "]",
    "(", ")", "Text", "{", "}",
    ";", "endif", "elif", "while", "endwhile",
    "for", "endfor", "function", "Label", "endfunction",
    "try", "catch", "switch", "case", "default",
    "...", "return", "break", "continue", "let",
    "=>", "true", "false", "Number", "Double",
    "String", "Regexp", "null", "this", "delete",
    "const", "?.[", "?.(", "?.", "**=",
    "&&=", "||=", "?\?=", "??", "${",
    "Template", "import", "export", "End of file", "",
    "Error",
});
// clang-format on

static_assert(spellings.size() == std::to_underlying(uc_tk::error) + 1);

constexpr bool is_description(std::string_view spelling) {
    return spelling[0] >= 'A' && spelling[0] <= 'Z';
}

// Keywords and operators, chained by their first byte with the longest first.
struct spelling_index {
    std::array<uint8_t, 256> first{};
    std::array<uint8_t, spellings.size()> next{};
};

constexpr spelling_index chains = [] {
    constexpr size_t longest = std::string_view("endfunction").size();
    spelling_index index;
    for (size_t length = 1; length <= longest; length++) {
        for (uint8_t kind = std::to_underlying(uc_tk::if_); kind < std::to_underlying(uc_tk::error); kind++) {
            const std::string_view spelling = spellings[kind];
            if (spelling.size() == length && !is_description(spelling) && uc_tk{kind} != uc_tk::interpolation)
                index.next[kind] = std::exchange(index.first[static_cast<uint8_t>(spelling[0])], kind);
        }
    }
    return index;
}();

// The longest keyword or operator that the text starts with.
uint8_t longest_match(std::string_view text) {
    uint8_t kind = chains.first[static_cast<uint8_t>(text.front())];
    while (kind && !text.starts_with(spellings[kind]))
        kind = chains.next[kind];
    return kind;
}

} // namespace

std::string uc_token_name(uc_tk kind) {
    const std::string_view spelling = spellings[std::to_underlying(kind)];
    if (spelling.empty())
        return "?";
    return is_description(spelling) ? std::string(spelling) : concat('\'', spelling, '\'');
}

uc_tk uc_keyword(std::string_view word) {
    const uint8_t kind = longest_match(word);
    return spellings[kind].size() == word.size() ? uc_tk{kind} : uc_tk::label;
}

bool uc_is_keyword(const uc_token& token) {
    const std::string_view spelling = spellings[std::to_underlying(token.kind)];
    return !spelling.empty() && spelling[0] >= 'a' && spelling[0] <= 'z';
}

uc_tk uc_take_operator(std::string_view& text) {
    const uint8_t kind = longest_match(text);
    text.remove_prefix(spellings[kind].size());
    return uc_tk{kind};
}

} // namespace vx
