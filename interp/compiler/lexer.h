// Turns script code or a template into tokens. A lexer is cheap to copy, which is how the compiler looks ahead.
#pragma once

#include "interp/compile.h"
#include "interp/compiler/token.h"

namespace vx {

// What only the parser can know about the next token.
struct uc_lexer_steering {
    bool no_regexp = true;   // a slash divides
    bool no_keyword = false; // every word is a label
};

class uc_lexer {
public:
    uc_lexer(const uc_parse_config& config, uc_value source);

    // Skips comments. After an error, the input is at its end.
    uc_token next(uc_lexer_steering steering = {});
    // Reads the latest token, an operator, again as something else.
    uc_token reread(const uc_token& token, uc_lexer_steering steering);

private:
    enum class state : uint8_t { text, block_open, code, interpolation, template_rest, finished };
    enum class block : uint8_t { raw, expression, statement };
    enum class trim : uint8_t { nothing, newline, white_space };

    uc_tk scan(uc_lexer_steering steering);
    uc_tk scan_text();
    uc_tk scan_block_open();
    uc_tk scan_template_comment();
    uc_tk scan_code(uc_lexer_steering steering);
    uc_tk scan_block_close();
    uc_tk scan_comment();
    uc_tk scan_word(bool no_keyword);
    uc_tk scan_number();
    uc_tk scan_string(char quote);
    uc_tk scan_regexp();
    uc_tk scan_operator();
    uc_tk fail(const char* message);
    void skip_white_space();

    uc_value source_;
    std::string_view rest_;
    const char* token_start_ = nullptr;
    uc_value token_value_;

    bool lstrip_blocks_;
    bool trim_blocks_;
    state state_;
    block block_ = block::raw;
    trim trim_ = trim::nothing; // what to drop from the start of the next text
    size_t open_braces_ = 0;
    std::vector<size_t> outer_braces_; // the counts that open interpolations have put aside
};

inline uc_token uc_lexer_next_token(uc_lexer& lexer, uc_lexer_steering steering = {}) {
    return lexer.next(steering);
}

} // namespace vx
