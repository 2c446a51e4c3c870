// Words and quoting, as package files, change files and batch input share them. The quoting is also the shell's:
// scripts evaluate exported packages, so whatever is written here must be one inert word there too.
#pragma once

#include "config/error.h"
#include "core/export.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace vx {

// Splits text into statements and words. A statement ends at the end of its line, at "#" or at ";".
class VX_EXPORT uci_tokenizer {
public:
    explicit uci_tokenizer(std::string_view text) : text_(text) {}
    // Reads no further ahead than the line it needs, so the stream can be a dialogue.
    explicit uci_tokenizer(std::FILE* stream) : stream_(stream) {}

    // Moves to the next statement that is not empty or a comment; false at the end of the input.
    bool begin_statement();
    // The text up to the next blank, with no regard for quotes. Valid until the next word is read.
    std::string_view keyword();
    // The next word without its quotes, or nothing if the statement has ended.
    std::expected<std::optional<std::string>, uci_parse_error> word();
    void end_statement();
    void skip_line() { position_ = line_.size(); }

    bool rest_of_line_is_blank();
    bool read_failed() const { return stream_ && std::ferror(stream_); }
    std::string_view unread_lines() const { return text_; }
    uci_parse_error error(std::string_view reason) const { return {reason, line_number_, position_}; }

private:
    bool read_line();
    void skip_blanks();
    bool at_statement_end() const;
    bool read_single_quoted(std::string& word);
    bool read_double_quoted(std::string& word);
    bool read_escape(std::string& word);

    std::string_view text_;
    std::FILE* stream_ = nullptr;
    std::string line_; // with its line end
    std::size_t position_ = 0;
    std::size_t line_number_ = 0;
};

// Appends a type or a package name: bare if it holds only letters, digits, "_" and "-", else quoted.
void uci_append_word(std::string& out, std::string_view text);

} // namespace vx
