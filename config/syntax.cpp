/*
 * Cuts configuration text into statements and words, one buffered line at a time, and quotes names
 * for output. A byte position in the line is shared by all the readers. begin_statement() fetches
 * lines until one has something to read; word() fetches another only inside quotes or after a
 * backslash at the end of a line. Callers take the keyword and the words in between, then call
 * end_statement(), which steps over a ";" or drops the rest of the line.
 */
#include "config/syntax.h"

#include "config/tree.h"
#include "core/text.h"

#include <algorithm>

namespace vx {
namespace {

bool is_separator(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

// At the end of the input the last line stays current, so that an error can point to its end.
bool uci_tokenizer::read_line() {
    // If no line follows, the old line and its number stay, with the position at its end, which is
    // the place error() then reports.
    skip_line();
    if (stream_) {
        int c = getc_unlocked(stream_);
        if (c == EOF)
            return false;
        line_.assign(1, static_cast<char>(c));
        while (c != '\n' && (c = getc_unlocked(stream_)) != EOF)
            line_ += static_cast<char>(c);
    } else {
        if (text_.empty())
            return false;
        // Without a newline, find() returns npos and the minimum falls to the last byte, so the
        // whole rest is taken. For "a\nb" it is 1, and the line is the two bytes "a\n".
        line_ = text_.substr(0, std::min(text_.find('\n'), text_.size() - 1) + 1);
        text_.remove_prefix(line_.size());
    }
    position_ = 0;
    ++line_number_;
    return true;
}

void uci_tokenizer::skip_blanks() {
    while (position_ < line_.size() && is_separator(line_[position_]))
        ++position_;
}

bool uci_tokenizer::rest_of_line_is_blank() {
    return std::ranges::all_of(std::string_view(line_).substr(position_), is_separator);
}

bool uci_tokenizer::at_statement_end() const {
    return position_ == line_.size() || line_[position_] == '#' || line_[position_] == ';';
}

bool uci_tokenizer::begin_statement() {
    // The line is empty before the first read, so this loop also fetches the first one. A comment
    // goes with its whole line, including any ";" in it.
    for (skip_blanks(); position_ == line_.size() || line_[position_] == '#'; skip_blanks()) {
        if (!read_line())
            return false;
    }
    return true;
}

void uci_tokenizer::end_statement() {
    if (position_ < line_.size() && line_[position_] == ';')
        ++position_;
    else
        skip_line();
}

std::string_view uci_tokenizer::keyword() {
    const std::size_t start = position_;
    while (position_ < line_.size() && !is_separator(line_[position_]))
        ++position_;
    return std::string_view(line_).substr(start, position_ - start);
}

std::expected<std::optional<std::string>, uci_parse_error> uci_tokenizer::word() {
    std::string text;
    bool quoted = false;
    // Quotes begin a word even with nothing between them, so '' yields an empty word where a bare
    // statement end yields none.
    const auto begun = [&] { return quoted || !text.empty(); };

    while (!at_statement_end() && !(begun() && is_separator(line_[position_]))) {
        const char c = line_[position_++];
        if (c == '\'') {
            quoted = true;
            if (!read_single_quoted(text))
                return std::unexpected(error("EOF with unterminated '"));
        } else if (c == '"') {
            quoted = true;
            if (!read_double_quoted(text))
                return std::unexpected(error("EOF with unterminated \""));
        } else if (c == '\\') {
            if (!read_escape(text))
                break;
        } else if (!is_separator(c)) {
            text += c;
        }
    }
    if (!begun())
        return std::nullopt;
    return text;
}

bool uci_tokenizer::read_single_quoted(std::string& word) {
    do {
        const std::size_t quote = line_.find('\'', position_);
        // With no closing quote the count exceeds the line and append() stops at its end, so the
        // newline becomes part of the word.
        word.append(line_, position_, quote - position_);
        if (quote != std::string::npos) {
            position_ = quote + 1;
            return true;
        }
    } while (read_line());
    return false;
}

bool uci_tokenizer::read_double_quoted(std::string& word) {
    while (position_ < line_.size() || read_line()) {
        const char c = line_[position_++];
        if (c == '"')
            return true;
        if (c != '\\')
            word += c;
        else if (!read_escape(word))
            break;
    }
    return false;
}

// Reads what follows a backslash. False if it continues the line and the input ends there.
bool uci_tokenizer::read_escape(std::string& word) {
    const auto rest = std::string_view(line_).substr(position_);
    // The line still has its end, so a continuation leaves just LF or CR LF here; neither gets
    // into the word.
    if (rest.empty() || rest == "\n" || rest == "\r\n")
        return read_line();
    word += line_[position_++];
    return true;
}

void uci_append_word(std::string& out, std::string_view text) {
    if (std::ranges::all_of(text, [](char c) { return c == '-' || uci_validate_name({&c, 1}); }))
        out += text;
    else
        out += shell_quote(text);
}

} // namespace vx
