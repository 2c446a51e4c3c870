/*
 * Loads script text and turns byte offsets into what error reports show. A compact line table
 * gives the line and column, while excerpts are cut by scanning the text itself and need no table.
 * Creating a source does not fill the table: index_lines has to run before uc_source_get_line can
 * tell lines apart, and again if the text changes.
 */
#include "interp/program/source.h"

#include "core/files.h"

namespace vx {
namespace {

// A line of 200 bytes becomes two entries, 0xff for its start and first 127 bytes, then 73 for the
// rest.
constexpr uint8_t starts_line = 0x80;
constexpr uint8_t max_run = 0x7f;

constexpr size_t max_piece = 255;
constexpr std::string_view ellipsis = "...";

// A line, or one piece of a long one.
struct excerpt {
    std::string_view text;
    size_t offset; // within the text
    unsigned line;
    bool continues_line;
};

excerpt find_excerpt(std::string_view text, size_t offset) {
    excerpt found{{}, offset, 1, false};
    while (true) {
        const std::string_view piece = text.substr(0, max_piece);
        found.text = piece.substr(0, piece.find('\n'));
        // The text is shorter than the piece only if a line feed was found. Counting that in
        // `length` makes an offset on the line feed belong to the line it ends.
        const bool ends_line = found.text.size() < piece.size();
        const size_t length = found.text.size() + ends_line;
        // The second test stops at the last piece, also for empty text or an offset past the end.
        if (found.offset < length || length == text.size())
            break;

        text.remove_prefix(length);
        found = {{}, found.offset - length, found.line + ends_line, !ends_line};
    }
    // Keeps the offset inside the piece, since the formatters cut the text there and substr throws
    // beyond the end.
    found.offset = std::min(found.offset, found.text.size());
    return found;
}

std::string displayed(std::string_view text) {
    std::string shown;
    for (const char byte : text) {
        if (byte == '\t')
            shown += "    ";
        else
            shown += byte == '\v' || byte == '\r' ? ' ' : byte;
    }
    return shown;
}

std::string format_plain(const excerpt& at) {
    constexpr std::string_view label = "Near here ";
    const std::string_view prefix = at.continues_line ? ellipsis : "";
    // Measured on the displayed text, because a tab takes four columns there and the marker would
    // slip otherwise.
    const size_t column = prefix.size() + displayed(at.text.substr(0, at.offset)).size();

    // The caret lands on `column` either way: at 4, four spaces and the label to its right; at 15,
    // the ten characters of the label, five dashes and the caret.
    const std::string marker = column <= label.size() ? concat(std::string(column, ' '), "^-- Near here")
                                                      : concat(label, std::string(column - label.size(), '-'), '^');
    return concat("\n `", prefix, displayed(at.text), "`\n  ", marker, '\n');
}

std::string format_coloured(const excerpt& at, std::string_view path) {
    constexpr size_t max_name = 12;
    std::string name(path.empty() ? "[?]" : base_name(path));
    // Keeps the last nine characters behind the dots, so the end of a long name, with its
    // extension, stays visible.
    if (name.size() > max_name)
        name.replace(0, name.size() - (max_name - ellipsis.size()), ellipsis);

    const std::string place = strprintf("%12s:%u", name.c_str(), at.line);
    // Text before the offset is dim and the rest has normal intensity, which marks the position
    // without a second line.
    return concat(strprintf("\033[2;40;97m%17s  %s", place.c_str(), at.continues_line ? "..." : ""),
                  displayed(at.text.substr(0, at.offset)), "\033[22m", displayed(at.text.substr(at.offset)),
                  "\033[m\n");
}

} // namespace

size_t uc_source::body_offset() const {
    // Without a line feed, find gives npos and the result is the whole size, leaving an empty
    // body. The prefix ensures that size() - 1 cannot wrap.
    return text.starts_with("#!") ? std::min(text.find('\n'), text.size() - 1) + 1 : 0;
}

void uc_source::index_lines() {
    lines.clear();
    for (const std::string_view line : split(text, '\n')) {
        uint8_t start = starts_line;
        // Testing `start` as well gives an empty line its entry.
        for (size_t left = line.size(); start || left;) {
            const size_t run = std::min<size_t>(left, max_run);
            lines.push_back(static_cast<uint8_t>(std::exchange(start, 0) | run));
            left -= run;
        }
    }
}

uc_value uc_source_new_buffer(std::string_view name, std::string text) {
    return uc_make<uc_source>(name, std::move(text));
}

uc_value uc_source_new_file(const std::string& path) {
    auto text = read_file(path);
    if (!text) {
        errno = text.error();
        return {};
    }
    uc_value source = uc_source_new_buffer(path, std::move(*text));
    // The name stays as the caller gave it. If the path cannot be resolved it is used as it is, so
    // a file is still told from text in memory.
    uc_as<uc_source>(source).path = real_path(path).value_or(path);
    return source;
}

size_t uc_source_get_line(const uc_value& source, size_t& offset) {
    if (!source.holds(uc_type::source))
        return 0;

    size_t line = 1;
    size_t line_start = 0;
    size_t reached = 0;
    bool first = true;
    for (const uint8_t entry : uc_as<uc_source>(source).lines) {
        if (!std::exchange(first, false) && entry & starts_line) {
            line++;
            // Steps over the line feed, which the entries do not count.
            line_start = ++reached;
        }
        reached += entry & max_run;
        if (reached >= offset)
            break;
    }
    offset = offset - line_start + 1;
    return line;
}

std::string uc_source_context_format(const uc_value& source, size_t offset, bool coloured) {
    const auto& script = uc_as<uc_source>(source);
    const excerpt at = find_excerpt(script.text, offset);
    return coloured ? format_coloured(at, script.name) : format_plain(at);
}

} // namespace vx
