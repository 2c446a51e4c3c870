// Packages on disk: where they lie, and loading, saving, committing and reverting them.
#include "config/change_file.h"
#include "config/locked_file.h"
#include "config/package_file.h"
#include "config/uci.h"
#include "core/files.h"

namespace vx {
namespace {

using enum uci_error_code;

constexpr mode_t private_file_mode = 0600;
constexpr mode_t private_directory_mode = 0700;

std::string path_in(std::string_view directory, std::string_view name) {
    return concat(directory, "/", name);
}

bool is_explicit_path(std::string_view name) {
    return name.starts_with('/') || name.starts_with("./");
}

mode_t mode_of(const std::string& path, mode_t fallback) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_mode & ALLPERMS : fallback;
}

// A package's other files are no more readable than the package itself.
mode_t file_mode(const uci_session& session, const uci_config_package& package) {
    return mode_of(path_in(session.confdir, package.name), private_file_mode);
}

void locate_by_name(const uci_session& session, uci_config_package& package) {
    const auto override_path = path_in(session.conf2dir, package.name);
    package.has_changes = true;
    package.from_override = !session.conf2dir.empty() && path_exists(override_path);
    package.path = package.from_override ? override_path : path_in(session.confdir, package.name);
}

uci_error_code parse_file(uci_session& session, const locked_file& file, uci_config_package& package) {
    const auto text = file.read();
    return text ? parse_package(session, *text, package) : session.conclude(text.error());
}

// How many changes were applied; none if there is no such change file.
uci_result<std::size_t> replay_file(const uci_session& session, const uci_result<locked_file>& file,
                                    uci_config_package& package) {
    if (!file && file.error() == not_found)
        return 0;
    return file.and_then(&locked_file::read).transform([&](const std::string& text) {
        return replay_changes(text, package, session.flags.keep_saved_changes);
    });
}

// The package file stays locked meanwhile, so that no commit can come between it and its changes.
uci_error_code read_package(uci_session& session, uci_config_package& package) {
    const auto file = locked_file::for_reading(package.path);
    if (!file)
        return session.conclude(file.error());
    if (parse_file(session, *file, package) != ok || !package.has_changes)
        return session.error;

    // An unprivileged reader may have no access to the changes. It still gets what is committed.
    for (const auto& directory : session.delta_paths)
        std::ignore = replay_file(session, locked_file::for_reading(path_in(directory, package.name)), package);
    return ok;
}

uci_error_code save_pending(const uci_session& session, uci_config_package& package) {
    if (package.pending_changes.empty())
        return ok;
    if (!is_directory(session.savedir) &&
        mkdir(session.savedir.c_str(), mode_of(session.confdir, private_directory_mode)) != 0 && errno != EEXIST)
        return io;

    std::string lines;
    for (const auto& change : package.pending_changes)
        append_change(lines, package.name, change);

    const auto file = locked_file::for_writing(path_in(session.savedir, package.name), file_mode(session, package));
    const auto code = file ? file->append_lines(std::move(lines)) : file.error();
    if (code == ok)
        package.pending_changes.clear();
    return code;
}

// Changes are forgotten only once they are safely in the package file. The caller has held their lock since it
// read them, so none can have been added in between.
uci_error_code write_package(uci_session& session, uci_config_package& package, const locked_file& target,
                             const locked_file* merged_changes) {
    std::string text;
    uci_export(session, text, &package, false);
    if (const auto code = target.replace(text); code != ok)
        return code;
    package.pending_changes.clear();
    package.saved_changes.clear();
    return merged_changes ? merged_changes->rewrite({}) : ok;
}

uci_error_code commit_tree(uci_session& session, uci_config_package& package, const locked_file& target) {
    if (!package.has_changes)
        return session.conclude(write_package(session, package, target, nullptr));

    const auto saved = locked_file::for_writing(path_in(session.savedir, package.name));
    if (!saved && saved.error() != not_found)
        return session.conclude(saved.error());
    return session.conclude(write_package(session, package, target, saved ? &*saved : nullptr));
}

uci_error_code commit_changes(uci_session& session, uci_config_package& package, const locked_file& target) {
    if (const auto code = save_pending(session, package); code != ok)
        return session.conclude(code);
    uci_config_package current(package.name);
    if (parse_file(session, target, current) != ok)
        return session.error;

    std::size_t applied = 0;
    std::optional<locked_file> saved;
    for (const auto& directory : session.delta_paths) {
        const bool is_savedir = directory == session.savedir;
        const auto path = path_in(directory, package.name);
        auto file = is_savedir ? locked_file::for_writing(path) : locked_file::for_reading(path);
        const auto count = replay_file(session, file, current);
        if (!count)
            return session.conclude(count.error());
        applied += *count;
        if (is_savedir && file)
            saved = std::move(*file);
    }

    package.take_content(current);
    return session.conclude(applied ? write_package(session, package, target, saved ? &*saved : nullptr) : ok);
}

bool is_covered_by(const uci_path_ref& ref, const uci_result<uci_change_record>& change) {
    if (!ref.section)
        return true;
    return change && change->section == ref.section && (!ref.option || change->option == ref.option);
}

uci_error_code drop_saved_changes(const uci_session& session, std::string_view package, const uci_path_ref& ref) {
    const auto file = locked_file::for_writing(path_in(session.savedir, package));
    const auto text = file.and_then(&locked_file::read);
    if (!text)
        return text.error() == not_found ? ok : text.error();

    std::string kept;
    std::string_view unread = *text;
    while (const auto entry = take_change(unread, package)) {
        if (!is_covered_by(ref, entry->change))
            kept += entry->text;
    }
    return file->rewrite(kept);
}

} // namespace

uci_result<std::vector<std::string>> uci_list_configs(uci_session& session) {
    auto names = list_directory(session.confdir).value_or(std::vector<std::string>{});
    std::erase_if(names, [&](const std::string& name) {
        return name.contains('.') || !uci_validate_type(name) || is_directory(path_in(session.confdir, name));
    });
    if (session.conclude(names.empty() ? not_found : ok) != ok)
        return std::unexpected(session.error);
    return names;
}

uci_result<uci_config_package*> uci_load(uci_session& session, std::string_view name) {
    const bool by_path = is_explicit_path(name);
    const auto package_name = by_path ? base_name(name) : name;
    if (!by_path && name.starts_with('.'))
        return std::unexpected(session.conclude(not_found));
    if (!uci_validate_type(package_name) || package_name.contains('/'))
        return std::unexpected(session.conclude(invalid_argument));
    if (uci_lookup_next(session.packages, package_name))
        return std::unexpected(session.conclude(duplicate));

    auto& package = session.packages.emplace_back(package_name);
    if (by_path)
        package.path = name;
    else
        locate_by_name(session, package);
    if (read_package(session, package) == ok)
        return &package;
    session.packages.pop_back();
    return std::unexpected(session.error);
}

uci_result<uci_config_package*> uci_lookup_package(uci_session& session, std::string_view name) {
    for (auto& package : session.packages) {
        if (name == (is_explicit_path(name) ? package.path : package.name)) {
            session.conclude(ok);
            return &package;
        }
    }
    return uci_load(session, name);
}

uci_error_code uci_unload(uci_session& session, uci_config_package& package) {
    const bool removed = session.packages.remove_if([&](const auto& loaded) { return &loaded == &package; }) > 0;
    return session.conclude(removed ? ok : invalid_argument);
}

uci_error_code uci_save(uci_session& session, uci_config_package& package) {
    if (!package.has_changes && !package.path.empty())
        return uci_commit(session, package);
    return session.conclude(save_pending(session, package));
}

uci_error_code uci_commit(uci_session& session, uci_config_package& package, bool overwrite) {
    if (package.path.empty()) {
        if (!overwrite)
            return session.conclude(invalid_argument);
        package.path = path_in(session.confdir, package.name);
    }
    const auto target = locked_file::for_writing(package.path, file_mode(session, package));
    if (!target)
        return session.conclude(target.error());
    if (package.has_changes && !overwrite)
        return commit_changes(session, package, *target);
    return commit_tree(session, package, *target);
}

uci_error_code uci_revert(uci_session& session, uci_path_ref& ref) {
    if (uci_lookup_ptr(session, ref) != ok)
        return session.error;
    auto& package = *ref.found.package;
    if (!package.has_changes)
        return session.conclude(invalid_argument);
    if (session.conclude(save_pending(session, package)) != ok ||
        session.conclude(drop_saved_changes(session, package.name, ref)) != ok)
        return session.error;

    uci_config_package current(package.name);
    locate_by_name(session, current);
    if (read_package(session, current) != ok)
        return session.error;
    locate_by_name(session, package);
    package.take_content(current);
    return uci_lookup_ptr(session, ref);
}

} // namespace vx
