/*
 * Splits the source into tokens with a state machine that next() drives: each scan() yields a
 * token or just changes the state, and next() repeats it past comments and empty steps. In a
 * template the state goes from text to block_open to code, and back to text when the block closes.
 * A backquoted string goes from code through interpolation to code again and, at the matching
 * brace, to template_rest. rest_ is the unread part of the text that source_ holds, and token
 * texts point into that same text.
 */
#include "interp/compiler/lexer.h"

#include "interp/compiler/escapes.h"
#include "interp/program/opcodes.h"
#include "interp/program/source.h"
#include "interp/value/number.h"

namespace vx {
namespace {

constexpr auto npos = std::string_view::npos;
// There is no newline here, so lstrip_blocks stops at the start of the line: of "a\n  {%" it keeps
// "a\n".
constexpr std::string_view blanks = " \t\v\f\r";
constexpr const char* unterminated_block = "Unterminated template block";

bool is_digit(char byte) {
    return byte >= '0' && byte <= '9';
}

// Where the next "{{", "{%" or "{#" starts, or the length.
size_t find_block(std::string_view text) {
    // A brace that comes last or before some other byte is ordinary text: in "a{b{{" the one at 1
    // is passed over and the answer is 3.
    for (size_t at = text.find('{'); at != npos && at + 1 < text.size(); at = text.find('{', at + 1)) {
        if (text[at + 1] == '{' || text[at + 1] == '%' || text[at + 1] == '#')
            return at;
    }
    return text.size();
}

size_t number_length(std::string_view text) {
    const bool hexadecimal = text.starts_with("0x") || text.starts_with("0X");
    size_t length = 1;
    for (; length < text.size(); length++) {
        const char byte = text[length];
        // A sign belongs to the number only right after the e of an exponent. "1e-5" is taken
        // whole and "1-2" stops after one byte. In "0xe-1" the e is a digit, so the length is 3.
        const bool exponent_sign = (byte == '+' || byte == '-') && !hexadecimal && (text[length - 1] | 0x20) == 'e';
        if (uc_digit_value(byte) >= 16 && !std::string_view("oOxX.").contains(byte) && !exponent_sign)
            break;
    }
    return length;
}

} // namespace

uc_lexer::uc_lexer(const uc_parse_config& config, uc_value source)
    : source_(std::move(source)), lstrip_blocks_(config.lstrip_blocks), trim_blocks_(config.trim_blocks),
      state_(config.raw_mode ? state::code : state::text) {
    auto& script = uc_as<uc_source>(source_);
    script.index_lines();
    // Scanning starts at the body, but positions still count from the start of the whole text, as
    // next() measures them from there.
    rest_ = std::string_view(script.text).substr(script.body_offset());
}

uc_token uc_lexer::next(uc_lexer_steering steering) {
    uc_tk kind = uc_tk::none;
    while (kind == uc_tk::none || kind == uc_tk::comment) {
        token_start_ = rest_.data();
        kind = scan(steering);
    }
    const auto position = static_cast<size_t>(token_start_ - uc_as<uc_source>(source_).text.data());
    // The token's text is the raw span and can be longer than its value: before "{{-", the text "a
    // " keeps its blank while the value is "a".
    return {kind, {token_start_, rest_.data()}, position, std::move(token_value_)};
}

uc_token uc_lexer::reread(const uc_token& token, uc_lexer_steering steering) {
    // Only the place in the text goes back. The state and the brace counts stay as the token left
    // them, so it must be a token that changes neither: a slash qualifies, a brace does not.
    rest_ = std::string_view(uc_as<uc_source>(source_).text).substr(token.position);
    return next(steering);
}

// Answers `none` when it only changed state.
uc_tk uc_lexer::scan(uc_lexer_steering steering) {
    switch (state_) {
    case state::text:
        return scan_text();
    case state::block_open:
        return scan_block_open();
    case state::code:
        return scan_code(steering);
    case state::interpolation:
        consume_prefix(rest_, "${");
        // The count of the surrounding code is put aside, so that a closing brace at count 0 is
        // the one that ends this interpolation.
        outer_braces_.push_back(std::exchange(open_braces_, 0));
        state_ = state::code;
        return uc_tk::interpolation;
    case state::template_rest:
        return scan_string('`');
    case state::finished:
        break;
    }
    return uc_tk::end;
}

uc_tk uc_lexer::fail(const char* message) {
    state_ = state::finished;
    // The message travels as the value of the error token, whose position is wherever token_start_
    // points at the time of the call.
    token_value_ = ucv_string_new(message);
    return uc_tk::error;
}

void uc_lexer::skip_white_space() {
    while (!rest_.empty() && (rest_.front() == ' ' || (rest_.front() >= '\t' && rest_.front() <= '\r')))
        rest_.remove_prefix(1);
}

uc_tk uc_lexer::scan_text() {
    if (trim_ == trim::white_space)
        skip_white_space();
    else if (trim_ == trim::newline)
        consume_prefix(rest_, "\n");
    trim_ = trim::nothing;

    std::string_view text = rest_.substr(0, find_block(rest_));
    rest_.remove_prefix(text.size());
    state_ = rest_.empty() ? state::finished : state::block_open;

    // rest_ already starts at the block, so only the value gets shorter. If the text is all white
    // space, find_last_not_of gives npos, and npos + 1 wraps to 0, which leaves nothing.
    if (rest_.starts_with("{{-") || rest_.starts_with("{%-"))
        text = text.substr(0, text.find_last_not_of(whitespace) + 1);
    else if (lstrip_blocks_ && rest_.starts_with("{%") && !rest_.starts_with("{%+"))
        text = text.substr(0, text.find_last_not_of(blanks) + 1);

    if (text.empty())
        return uc_tk::none;
    token_value_ = ucv_string_new(text);
    return uc_tk::text;
}

uc_tk uc_lexer::scan_block_open() {
    if (consume_prefix(rest_, "{#"))
        return scan_template_comment();

    block_ = rest_.starts_with("{{") ? block::expression : block::statement;
    rest_.remove_prefix(2);
    // scan_text has already acted on the mark, so here it is just skipped. A plus is a mark in
    // statements alone: "{{+1}}" keeps it as an operator.
    if (!consume_prefix(rest_, "-") && block_ == block::statement)
        consume_prefix(rest_, "+");
    state_ = state::code;
    // A statement block may end with a brace still open, as in "{% if (x) { %}". If that count of
    // 1 were carried over, the "}}" of a following "{{ x }}" would not close its block.
    open_braces_ = 0;
    return block_ == block::expression ? uc_tk::expression_open : uc_tk::statement_open;
}

uc_tk uc_lexer::scan_template_comment() {
    const size_t end = rest_.find("#}");
    if (end == npos)
        return fail(unterminated_block);
    if (rest_.substr(0, end).ends_with('-'))
        trim_ = trim::white_space;
    rest_.remove_prefix(end + 2);
    state_ = state::text;
    return uc_tk::comment;
}

uc_tk uc_lexer::scan_code(uc_lexer_steering steering) {
    skip_white_space();
    token_start_ = rest_.data();
    if (rest_.empty()) {
        if (!outer_braces_.empty())
            return fail(uc_unterminated_string);
        // Input may end inside a statement block or raw code, but not inside an expression block.
        return block_ == block::expression ? fail(unterminated_block) : uc_tk::end;
    }

    const char first = rest_.front();
    if (is_digit(first))
        return scan_number();
    if (uc_is_word_byte(first))
        return scan_word(steering.no_keyword);
    if (first == '"' || first == '\'' || first == '`') {
        rest_.remove_prefix(1);
        return scan_string(first);
    }
    // Comments are tested first, as the regular expression below would otherwise take their slash.
    if (rest_.starts_with("//") || rest_.starts_with("/*"))
        return scan_comment();
    if (first == '/' && !steering.no_regexp)
        return scan_regexp();

    if (block_ != block::raw) {
        if (rest_.starts_with("{{") || rest_.starts_with("{%"))
            return fail("Template blocks may not be nested");
        if (const uc_tk close = scan_block_close(); close != uc_tk::none)
            return close;
    }
    return scan_operator();
}

uc_tk uc_lexer::scan_block_close() {
    // Within an object literal or an interpolation, "}}" is two braces.
    const bool expression = block_ == block::expression;
    if (!outer_braces_.empty() || (expression && open_braces_ > 0))
        return uc_tk::none;

    if (consume_prefix(rest_, expression ? "-}}" : "-%}"))
        trim_ = trim::white_space;
    else if (consume_prefix(rest_, expression ? "}}" : "%}"))
        trim_ = !expression && trim_blocks_ ? trim::newline : trim::nothing;
    else
        return uc_tk::none;

    state_ = state::text;
    return expression ? uc_tk::expression_close : uc_tk::statement_close;
}

uc_tk uc_lexer::scan_comment() {
    if (rest_.starts_with("//")) {
        rest_.remove_prefix(std::min(rest_.find('\n'), rest_.size()));
        return uc_tk::comment;
    }
    const size_t end = rest_.find("*/", 2);
    if (end == npos)
        return fail("Unterminated comment");
    rest_.remove_prefix(end + 2);
    return uc_tk::comment;
}

uc_tk uc_lexer::scan_word(bool no_keyword) {
    const std::string_view word(rest_.begin(), std::ranges::find_if_not(rest_, uc_is_word_byte));
    rest_.remove_prefix(word.size());
    return no_keyword ? uc_tk::label : uc_keyword(word);
}

uc_tk uc_lexer::scan_number() {
    const std::string_view digits = rest_.substr(0, number_length(rest_));
    rest_.remove_prefix(digits.size());

    const uc_number number = uc_number::parse(digits, true);
    if (number.is_nan())
        return fail("Invalid number literal");
    token_value_ = number.to_value();
    return number.is_double() ? uc_tk::double_ : uc_tk::number;
}

// A string, or in backquotes the text up to the next interpolation.
uc_tk uc_lexer::scan_string(char quote) {
    const bool is_template = quote == '`';
    const auto is_special = [quote](char byte) { return byte == quote || byte == '\\' || byte == '$'; };

    uc_stringbuf text;
    // This is also what leaves template_rest once the closing backquote is read. Another "${" or a
    // failure sets the state again below.
    state_ = state::code;
    while (!consume_prefix(rest_, {&quote, 1})) {
        if (rest_.empty())
            return fail(uc_unterminated_string);
        // The "${" stays unread for the next scan, so `a${b}c` gives the text "a", the
        // interpolation, the label, the brace and the text "c". An empty piece still gives a
        // token, which parse_template expects after each brace.
        if (is_template && rest_.starts_with("${")) {
            state_ = state::interpolation;
            break;
        }

        if (!consume_prefix(rest_, "\\")) {
            // The first byte is known to be plain, so the search starts after it. A lone "$"
            // counts as special, and a search that started on it would take nothing and never move
            // on.
            const std::string_view plain(rest_.begin(), std::find_if(rest_.begin() + 1, rest_.end(), is_special));
            text.append(plain);
            rest_.remove_prefix(plain.size());
        } else if (const uc_lex_result escape = uc_take_escape(rest_, text); !escape) {
            // The error points to where reading the escape stopped, or to the start of the token
            // if the input is used up.
            token_start_ = rest_.empty() ? token_start_ : rest_.data();
            return fail(escape.error());
        }
    }
    token_value_ = text.finish();
    return is_template ? uc_tk::template_text : uc_tk::string;
}

uc_tk uc_lexer::scan_regexp() {
    rest_.remove_prefix(1);
    uc_stringbuf pattern;
    if (const uc_lex_result result = uc_take_pattern(rest_, pattern); !result)
        return fail(result.error());

    char flags = 0;
    while (true) {
        if (consume_prefix(rest_, "g"))
            flags |= uc_regexp_flags::global;
        else if (consume_prefix(rest_, "i"))
            flags |= uc_regexp_flags::icase;
        else if (consume_prefix(rest_, "s"))
            flags |= uc_regexp_flags::newline;
        else
            break;
    }

    // One string carries both parts: the flags are its first byte, even when none is set, and the
    // pattern starts at the second.
    uc_stringbuf constant;
    constant.append(flags);
    constant.append(pattern.view());
    token_value_ = constant.finish();
    return uc_tk::regexp;
}

uc_tk uc_lexer::scan_operator() {
    const uc_tk kind = uc_take_operator(rest_);
    if (kind == uc_tk::none || (kind == uc_tk::dot && rest_.starts_with('.')))
        return fail("Unexpected character");

    if (kind == uc_tk::lbrace) {
        open_braces_++;
    } else if (kind == uc_tk::rbrace && open_braces_ > 0) {
        open_braces_--;
    } else if (kind == uc_tk::rbrace && !outer_braces_.empty()) {
        // This brace matches the "${", so the count put aside comes back. In {a: `${ {b: 1} }`}
        // the outer count of 1 is saved, the inner braces take the new count from 0 to 1 and back,
        // and the next brace restores the 1 and resumes the string.
        open_braces_ = outer_braces_.back();
        outer_braces_.pop_back();
        state_ = state::template_rest;
    }
    return kind;
}

} // namespace vx
