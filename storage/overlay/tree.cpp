/*
 * Lists directories and examines their entries with lstat, so a link is seen as itself. foreachdir
 * supplies the order, children before parents, and is paired with a function that handles one
 * directory. overlay_delete uses it to remove the files and then the emptied directory, while the
 * whiteout functions remove single entries.
 */
#include "storage/overlay/tree.h"

#include "core/files.h"
#include "storage/volumes/fs_state.h"
#include "storage/volumes/volume.h"

#include <sys/stat.h>

namespace vx {
namespace {

constexpr std::string_view whiteout_target = "(overlay-whiteout)";

std::string path_in(std::string_view dir, std::string_view name) {
    return concat(dir, dir.ends_with('/') ? "" : "/", name);
}

void for_each_entry(const std::string& dir, function_ref<void(const std::string&, const struct stat&)> visit) {
    // The names are collected before the first visit, so the visitor may delete entries. A
    // directory that cannot be listed counts as empty.
    for (const std::string& name : list_directory(dir).value_or(std::vector<std::string>{})) {
        const std::string path = path_in(dir, name);
        if (struct stat status{}; lstat(path.c_str(), &status) == 0)
            visit(path, status);
    }
}

} // namespace

void foreachdir(const std::string& dir, function_ref<void(const std::string&)> visit) {
    for_each_entry(dir, [&](const std::string& path, const struct stat& status) {
        if (S_ISDIR(status.st_mode))
            foreachdir(path, visit);
    });
    visit(dir);
}

void overlay_delete(const std::string& dir, backup_archive archive) {
    const std::string state = path_in(dir, fs_state_link), lost_and_found = path_in(dir, "lost+found");
    const auto remove_file = [&](const std::string& path, const struct stat& status) {
        const bool kept = path == state || (archive == backup_archive::keep && base_name(path) == backup_archive_name);
        if (!kept && !S_ISDIR(status.st_mode))
            unlink(path.c_str());
    };
    foreachdir(dir, [&](const std::string& current) {
        for_each_entry(current, remove_file);
        // A directory that still holds a kept file stays, because rmdir refuses one that is not
        // empty.
        if (current != lost_and_found)
            rmdir(current.c_str());
    });
}

void handle_whiteout(const std::string& dir) {
    for_each_entry(dir, [](const std::string& path, const struct stat& status) {
        // For /volatile/etc/x the second slash is at index 9, which gives /etc/x.
        const size_t second_component = path.find('/', 1);
        if (S_ISLNK(status.st_mode) && second_component != path.npos && read_link(path) == whiteout_target)
            unlink(path.substr(second_component).c_str());
    });
}

void remove_whiteout_devices(const std::string& dir) {
    for_each_entry(dir, [](const std::string& path, const struct stat& status) {
        // Overlayfs records a deletion as a character device numbered 0/0.
        if (S_ISCHR(status.st_mode) && status.st_rdev == 0)
            unlink(path.c_str());
    });
}

} // namespace vx
