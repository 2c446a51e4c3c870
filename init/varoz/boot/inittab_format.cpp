/*
 * Turns the text of an inittab into entries, one line at a time. parse_inittab trims each line,
 * drops comments and overlong lines, and hands the rest to parse_line, which peels three
 * colon-ended fields off the front and splits the remainder into the command. A line that fails at
 * some point yields no entry and the loop goes on, so one bad line can't cost the others.
 */
#include "init/varoz/boot/inittab_format.h"

#include "core/text.h"
#include "init/varoz/log.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <ranges>

namespace vx::init {
namespace {

constexpr size_t max_line_length = 127;
constexpr size_t max_words = 7;

// In the order of inittab_action.
constexpr std::array action_names = {"sysinit", "shutdown",       "askfirst",   "askconsole",
                                     "respawn", "askconsolelate", "respawnlate"};

// Takes "<letters and digits>:" off the front of the line.
std::optional<std::string> take_field(std::string_view& line, std::string_view also_allowed = {}) {
    const auto [field, rest] = split_once(line, ':');
    const auto allowed = [&](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || also_allowed.contains(c);
    };
    // An empty field passes, since all_of holds for no characters; only a missing colon or a
    // character outside the set fails.
    if (!rest || !std::ranges::all_of(field, allowed))
        return std::nullopt;
    line = *rest;
    return std::string{field};
}

std::optional<inittab_entry> parse_line(std::string_view line) {
    // The order matters, as each call shortens line: "tty1::askfirst:/bin/sh -l" gives "tty1", ""
    // and "askfirst" and leaves "/bin/sh -l". The run levels are checked for form but not kept.
    const auto tty = take_field(line, "/");
    const auto run_levels = take_field(line);
    const auto action = take_field(line);
    if (!tty || !run_levels || !action)
        return std::nullopt;

    const auto* known = std::ranges::find(action_names, *action);
    if (known == action_names.end()) {
        ulog(LOG_ERR, "Unknown init handler %s\n", action->c_str());
        return std::nullopt;
    }

    // The position in action_names is the enum's value: "askfirst" is found at index 2, which is
    // inittab_action::askfirst.
    inittab_entry entry{*tty, static_cast<inittab_action>(known - action_names.begin()), {}};
    for (const std::string_view word : split_words(line, " ") | std::views::take(max_words))
        entry.command.emplace_back(word);
    return entry;
}

} // namespace

const char* name_of(inittab_action action) {
    return action_names[static_cast<size_t>(action)];
}

std::vector<inittab_entry> parse_inittab(std::string_view text) {
    std::vector<inittab_entry> entries;
    for (const std::string_view raw_line : split(text, '\n')) {
        const std::string line{trim(raw_line)};
        if (line.starts_with('#'))
            continue;
        // A line of 127 characters is still parsed, one of 128 is not.
        if (line.size() > max_line_length) {
            ulog(LOG_ERR, "Ignoring inittab line of more than %zu characters\n", max_line_length);
        } else if (auto entry = parse_line(line)) {
            ulog(debug(4), "Parsing inittab - %s\n", line.c_str());
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

} // namespace vx::init
