// The tokens of the language.
#pragma once

#include "interp/value.h"

namespace vx {

// An infix operator's number plus 8 is its opcode.
// clang-format off
enum class uc_tk : uint8_t {
    none, expression_open, expression_close, statement_open, statement_close,
    if_, else_, comma, assign, add_assign,
    sub_assign, mul_assign, div_assign, mod_assign, lshift_assign,
    rshift_assign, band_assign, bxor_assign, bor_assign, question,
    colon, or_, and_, bor, bxor,
    band, eqs, nes, eq, ne,
    lt, le, gt, ge, in,
    lshift, rshift, add, sub, mul,
    div, mod, exp, not_, complement,
    increment, decrement, dot, lbracket, rbracket,
    lparen, rparen, text, lbrace, rbrace,
    semicolon, endif, elif, while_, endwhile,
    for_, endfor, function, label, endfunction,
    try_, catch_, switch_, case_, default_,
    ellipsis, return_, break_, continue_, let,
    arrow, true_, false_, number, double_,
    string, regexp, null, this_, delete_,
    const_, optional_lbracket, optional_lparen, optional_dot, exp_assign,
    and_assign, or_assign, nullish_assign, nullish, interpolation,
    template_text, import, export_, end, comment,
    error,
};
// clang-format on

struct uc_token {
    uc_tk kind = uc_tk::none;
    std::string_view text; // as it stands in the source
    size_t position = 0;
    uc_value value; // of a literal, or the message of an error
};

// What error messages call a kind of token.
std::string uc_token_name(uc_tk kind);

// The keyword that a word is, or `label`.
uc_tk uc_keyword(std::string_view word);
bool uc_is_keyword(const uc_token& token);

// Takes the longest operator off the front of `text`; `none` when it starts with no operator.
uc_tk uc_take_operator(std::string_view& text);

} // namespace vx
