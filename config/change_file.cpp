/*
 * Converts edits to change file records and back, and replays a file of them onto a package.
 * append_change writes a record; take_change cuts one off the front of the text and has
 * parse_change decode it and is_well_formed check it. A bad record comes back as an entry holding
 * an error, not as the end of input, so replay_changes can step over it and go on.
 */
#include "config/change_file.h"

#include "config/edit.h"
#include "config/path.h"
#include "config/syntax.h"
#include "core/text.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vx {
namespace {

using enum uci_error_code;

// Indexed by uci_change_command.
constexpr std::array<std::string_view, 7> uci_command_char = {"+", "-", "", "@", "^", "|", "~"};

bool is_well_formed(const uci_change_record& change) {
    using command = uci_change_command;
    if (!uci_validate_name(change.section))
        return false;
    // Only a removal may lack a value, so the checks below can rely on having one.
    if (!change.value)
        return change.command == command::remove;
    // The value of a rename is the new name, and has to be valid as one.
    if (change.command == command::rename)
        return uci_validate_name(*change.value);
    if (change.command == command::reorder)
        return !change.option;
    // List edits need an option to act on; the other commands may address a whole section.
    return change.option || (change.command != command::list_add && change.command != command::list_del);
}

// Matching the known package name, instead of scanning for it, lets it hold prefix characters and dots.
uci_result<uci_change_record> parse_change(std::string_view word, std::string_view package) {
    for (std::size_t command = 0; command < uci_command_char.size(); ++command) {
        auto rest = word;
        // The empty prefix at index 2 matches any word, but the package name must follow at once.
        // For |network.lan.dns='x' it therefore fails on the bar, and index 5 matches, leaving the
        // part from `lan` on.
        if (!consume_prefix(rest, uci_command_char[command]) || !consume_prefix(rest, package) ||
            !consume_prefix(rest, "."))
            continue;

        uci_path_ref ref;
        if (!parse_below_package(rest, ref))
            return std::unexpected(parse);
        uci_change_record change{static_cast<uci_change_command>(command), std::move(*ref.section),
                                 std::move(ref.option), std::move(ref.value)};
        if (!is_well_formed(change))
            return std::unexpected(invalid_argument);
        return change;
    }
    return std::unexpected(parse);
}

std::string_view take(std::string_view& text, std::size_t length) {
    const auto taken = text.substr(0, length);
    text.remove_prefix(taken.size());
    return taken;
}

} // namespace

void append_change(std::string& out, std::string_view package, const uci_change_record& change) {
    out += uci_command_char[std::to_underlying(change.command)];
    // The quoted package name and the quoted value sit in one word with no blank between them, so
    // a line break within the value does not end the record.
    uci_append_word(out, package);
    out += '.';
    out += change.section;
    if (change.option) {
        out += '.';
        out += *change.option;
    }
    if (change.value) {
        out += '=';
        out += shell_quote(*change.value);
    }
    out += '\n';
}

std::optional<change_file_entry> take_change(std::string_view& text, std::string_view package) {
    uci_tokenizer input(text);
    if (!input.begin_statement())
        return std::nullopt;
    // Has to be taken before word(), which may run over several lines in search of a closing
    // quote.
    const auto after_first_line = input.unread_lines();

    const auto word = input.word();
    // A torn record has an open quote. Giving up only its first line saves the records behind it.
    if (!word || !*word || !input.rest_of_line_is_blank())
        return change_file_entry{take(text, text.size() - after_first_line.size()), std::unexpected(invalid_argument)};
    // The tokenizer works on its own view, so `text` still starts at the record. With 100
    // characters in `text` and 60 unread, the entry gets 40 and `text` keeps 60.
    return change_file_entry{take(text, text.size() - input.unread_lines().size()), parse_change(**word, package)};
}

std::size_t replay_changes(std::string_view text, uci_config_package& package, bool keep_saved_changes) {
    std::size_t applied = 0;
    while (auto entry = take_change(text, package.name)) {
        if (!entry->change)
            continue;
        // Kept before it is applied, so saved_changes also holds changes that apply_change
        // rejects, and may grow by more than the returned count.
        if (keep_saved_changes)
            package.saved_changes.push_back(*entry->change);
        if (apply_change(package, *entry->change))
            ++applied;
    }
    return applied;
}

} // namespace vx
