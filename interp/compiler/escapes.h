// Backslash escapes, in strings and in regular expressions.
#pragma once

#include "interp/value.h"

namespace vx {

using uc_lex_result = std::expected<void, const char*>;

inline constexpr const char* uc_unterminated_string = "Unterminated string";

// Takes what follows a backslash off the front of `text`, and appends the bytes that it stands for.
uc_lex_result uc_take_escape(std::string_view& text, uc_stringbuf& out);

// Takes a regular expression literal up to and including its closing slash, and appends it in POSIX syntax.
uc_lex_result uc_take_pattern(std::string_view& text, uc_stringbuf& out);

} // namespace vx
