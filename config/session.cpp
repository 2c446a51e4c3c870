// A session's settings, and the texts of its errors.
#include "config/uci.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace vx {
namespace {

using enum uci_error_code;

// One directory must not get into the search path twice: its changes would be applied twice.
std::string_view without_trailing_slashes(std::string_view directory) {
    while (directory.size() > 1 && directory.ends_with('/'))
        directory.remove_suffix(1);
    return directory;
}

} // namespace

uci_error_code uci_set_confdir(uci_session& session, std::string_view directory) {
    if (directory.empty())
        return session.conclude(invalid_argument);
    session.confdir = directory;
    return session.conclude(ok);
}

uci_error_code uci_set_conf2dir(uci_session& session, std::string_view directory) {
    session.conf2dir = directory;
    return session.conclude(ok);
}

uci_error_code uci_set_savedir(uci_session& session, std::string_view directory) {
    if (directory.empty())
        return session.conclude(invalid_argument);
    session.savedir = without_trailing_slashes(directory);
    std::erase(session.delta_paths, session.savedir);
    session.delta_paths.push_back(session.savedir);
    return session.conclude(ok);
}

uci_error_code uci_add_delta_path(uci_session& session, std::string_view directory) {
    directory = without_trailing_slashes(directory);
    if (directory.empty())
        return session.conclude(invalid_argument);
    if (std::ranges::contains(session.delta_paths, directory))
        return session.conclude(duplicate);
    session.delta_paths.emplace(session.delta_paths.end() - 1, directory);
    return session.conclude(ok);
}

uci_error_code uci_set_backend(uci_session& session, std::string_view name) {
    return session.conclude(name == "file" ? ok : not_found);
}

std::string_view uci_error_text(uci_error_code code) {
    static constexpr std::array<std::string_view, 8> texts = {
        "Success",   "Out of memory", "Invalid argument", "Entry not found",
        "I/O error", "Parse error",   "Duplicate entry",  "Unknown error",
    };
    return texts[std::min(static_cast<std::size_t>(code), texts.size() - 1)];
}

std::string uci_get_errorstr(const uci_session& session, std::string_view prefix) {
    std::string text(prefix);
    if (!prefix.empty())
        text += ": ";
    text += uci_error_text(session.error);
    if (const auto& detail = session.parse_error) {
        text.append(" (").append(detail->reason);
        text.append(") at line ").append(std::to_string(detail->line));
        text.append(", byte ").append(std::to_string(detail->byte));
    }
    return text;
}

void uci_perror(const uci_session& session, std::string_view prefix) {
    std::fprintf(stderr, "%s\n", uci_get_errorstr(session, prefix).c_str());
}

} // namespace vx
