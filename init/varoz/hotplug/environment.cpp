/*
 * Builds the environment of hotplug scripts in two steps. own_environment copies this process's
 * variables into a map, and add_caller_variables then adds those of the caller's entries that are
 * well formed and not on the refused lists. The order counts: emplace leaves an existing key
 * alone, so whatever went in first stays.
 */
#include "init/varoz/hotplug/environment.h"

#include "core/text.h"

#include <algorithm>
#include <cctype>
#include <fnmatch.h>
#include <unistd.h>

namespace vx::init {
namespace {

// The length of "A=b". It drops "A=" with its empty value, though "AB=" is long enough.
constexpr size_t shortest_entry = 3;

// clang-format off
constexpr std::string_view refused_names[] = {
    "PATH", "ENV", "IFS", "PS4", "CDPATH",                                                       // the shell's
    "PKG_INSTROOT", "UCI_CONFIG_DIR", "DEBUG", "INIT_TRACE",                                     // our scripts'
    "GCONV_PATH", "GLIBC_TUNABLES", "LOCPATH", "NLSPATH", "HOSTALIASES", "RES_OPTIONS", "TZDIR", // the C library's
    "TMPDIR",
};
// clang-format on

constexpr std::string_view refused_prefixes[] = {"LD_", "MALLOC_", "CONFIG_"};

// A JSON document of the shell's lives in variables whose values reach eval. Any namespace may stand before these.
constexpr const char* json_variable_patterns[] = {"*JSON_*", "*J_V", "*J_V_*", "*J_[AT][0-9]*"};

// Accepts what a shell can use as a name: "_A1" passes, while "1A", "A-B" and the empty name
// don't.
bool is_variable_name(std::string_view name) {
    const auto is_word_character = [](unsigned char c) { return std::isalnum(c) || c == '_'; };
    return !name.empty() && !std::isdigit(static_cast<unsigned char>(name.front())) &&
           std::ranges::all_of(name, is_word_character);
}

// Takes a std::string because fnmatch needs a terminated one. "LD_PRELOAD" falls to a prefix, and
// "MY_JSON_X" to the pattern "*JSON_*".
bool is_refused(const std::string& name) {
    const auto begins_with = [&](std::string_view prefix) { return name.starts_with(prefix); };
    const auto matches = [&](const char* pattern) { return fnmatch(pattern, name.c_str(), 0) == 0; };
    return std::ranges::contains(refused_names, name) || std::ranges::any_of(refused_prefixes, begins_with) ||
           std::ranges::any_of(json_variable_patterns, matches);
}

} // namespace

hotplug_event_environment own_environment() {
    hotplug_event_environment environment;
    for (char** entry = environ; *entry; ++entry) {
        // Splits at the first equals sign, so "A=b=c" gives "A" and "b=c". An entry without one is
        // left out.
        if (const auto [name, value] = split_once(*entry, '='); value)
            environment.emplace(name, *value);
    }
    return environment;
}

void add_caller_variables(hotplug_event_environment& environment, std::span<const std::string> entries) {
    for (const std::string& entry : entries) {
        const auto [name, value] = split_once(entry, '=');
        // Refused entries are dropped without a message, and of two entries with the same name the
        // first counts.
        if (value && entry.size() >= shortest_entry && is_variable_name(name) && !is_refused(std::string{name}))
            environment.emplace(name, *value);
    }
}

} // namespace vx::init
