// Asking about a path, changing it, and taking its text apart.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "core/files.h"
#include "interp/modules/fs/fs.h"

namespace vx::modules::fs {
namespace {

struct named_bits {
    std::string_view name;
    mode_t bits;
};

constexpr named_bits permissions[] = {
    {"setuid", S_ISUID},     {"setgid", S_ISGID},     {"sticky", S_ISVTX},      {"user_read", S_IRUSR},
    {"user_write", S_IWUSR}, {"user_exec", S_IXUSR},  {"group_read", S_IRGRP},  {"group_write", S_IWGRP},
    {"group_exec", S_IXGRP}, {"other_read", S_IROTH}, {"other_write", S_IWOTH}, {"other_exec", S_IXOTH},
};

// These are values of one field, not separate bits: S_IFSOCK (0140000) contains the bits of
// S_IFREG (0100000) and S_IFDIR (0040000). So type_name masks with S_IFMT and compares the whole
// field, while permissions are tested bit by bit.
constexpr named_bits file_types[] = {
    {"file", S_IFREG}, {"directory", S_IFDIR}, {"char", S_IFCHR},    {"block", S_IFBLK},
    {"fifo", S_IFIFO}, {"link", S_IFLNK},      {"socket", S_IFSOCK},
};

std::string_view type_name(mode_t mode) {
    for (const auto& [name, bits] : file_types) {
        if ((mode & S_IFMT) == bits)
            return name;
    }
    return "unknown";
}

uc_value describe(uc_vm& vm, const struct stat& status) {
    const uc_value device = ucv_object_new(vm);
    // st_dev is the device that holds the file, not the one that a device node stands for.
    add_constants(device, {{{"major", major(status.st_dev)}, {"minor", minor(status.st_dev)}}});

    const uc_value granted = ucv_object_new(vm);
    for (const auto& [name, bits] : permissions)
        ucv_object_add(granted, name, ucv_boolean_new(status.st_mode & bits));

    // ALLPERMS drops the type from the mode, so 0100644 comes out as 0644, or 420 in decimal. The
    // type is added by name further down.
    const named_constant numbers[] = {
        {"mode", status.st_mode & ALLPERMS},
        {"nlink", static_cast<int64_t>(status.st_nlink)},
        {"uid", status.st_uid},
        {"gid", status.st_gid},
        {"size", status.st_size},
        {"blksize", status.st_blksize},
        {"blocks", status.st_blocks},
        {"atime", status.st_atime},
        {"mtime", status.st_mtime},
        {"ctime", status.st_ctime},
    };

    uc_value description = ucv_object_new(vm);
    ucv_object_add(description, "dev", device);
    ucv_object_add(description, "perm", granted);
    // Added as unsigned, so that a very large inode number does not turn negative.
    ucv_object_add(description, "inode", ucv_uint64_new(status.st_ino));
    add_constants(description, numbers);
    ucv_object_add(description, "type", ucv_string_new(type_name(status.st_mode)));
    return description;
}

result stat_path(uc_vm& vm, const uc_value& value, int flags) {
    const char* path = ucv_string_cstr(value);
    if (!path)
        return invalid;
    struct stat status{};
    return fstatat(AT_FDCWD, path, &status, flags) < 0 ? result(last_error()) : describe(vm, status);
}

// A user or a group, by number or by name. Null is -1, which changes nothing.
template <class Entry>
sys_result<id_t> owner_id(const uc_value& value, Entry* (*look_up)(const char*), id_t Entry::* id) {
    // A string is always taken as a name, so "0" is looked up as a name and not used as the
    // number.
    if (const char* name = ucv_string_cstr(value)) {
        const Entry* entry = look_up(name);
        return entry ? sys_result<id_t>(entry->*id) : std::unexpected(ENOENT);
    }
    const auto number = integer_or(value, -1);
    if (!number)
        return invalid;
    // -1 becomes 4294967295 in id_t, which chown takes as a request to change nothing. The cast
    // would turn -2 into 4294967294 and 4294967296 into 0, hence the range check.
    if (*number < -1 || *number > UINT32_MAX)
        return std::unexpected(ERANGE);
    return static_cast<id_t>(*number);
}

// The root keeps its slash.
std::string_view without_trailing_slashes(std::string_view path) {
    // "usr//" becomes "usr" and "///" becomes "/"; an empty path stays empty.
    while (path.size() > 1 && path.ends_with('/'))
        path.remove_suffix(1);
    return path;
}

} // namespace

result fs_stat(uc_vm& vm, const uc_args& args) {
    return stat_path(vm, args[0], 0);
}

result fs_lstat(uc_vm& vm, const uc_args& args) {
    return stat_path(vm, args[0], AT_SYMLINK_NOFOLLOW);
}

result fs_access(uc_vm&, const uc_args& args) {
    const char* path = ucv_string_cstr(args[0]);
    const std::string_view letters = ucv_string_get(args[1]);
    if (!path || !(args[1].is_null() || args[1].is_string()) ||
        letters.find_first_not_of("rwxf") != std::string_view::npos)
        return invalid;
    // An empty string, or f alone, gives 0, which is F_OK: only existence is checked.
    return outcome(access(path, (letters.contains('r') ? R_OK : 0) | (letters.contains('w') ? W_OK : 0) |
                                    (letters.contains('x') ? X_OK : 0)));
}

result fs_chmod(uc_vm&, const uc_args& args) {
    const char* path = ucv_string_cstr(args[0]);
    // Unlike mkdir, chmod applies the bits without the umask.
    return path && args[1].is_integer() ? outcome(chmod(path, static_cast<mode_t>(ucv_int64_get(args[1])))) : invalid;
}

result fs_chown(uc_vm&, const uc_args& args) {
    const char* path = ucv_string_cstr(args[0]);
    if (!path)
        return invalid;
    // Both ids are settled before chown runs, so an unknown group leaves the user unchanged too.
    // The group is looked up only once the user is found, and otherwise carries the user's error.
    const auto user = owner_id(args[1], getpwnam, &passwd::pw_uid);
    const auto owning_group = user ? owner_id(args[2], getgrnam, &group::gr_gid) : user;
    if (!owning_group)
        return std::unexpected(owning_group.error());
    return outcome(chown(path, *user, *owning_group));
}

result fs_unlink(uc_vm&, const uc_args& args) {
    const char* path = ucv_string_cstr(args[0]);
    return path ? outcome(unlink(path)) : invalid;
}

result fs_symlink(uc_vm&, const uc_args& args) {
    const char* target = ucv_string_cstr(args[0]);
    const char* path = ucv_string_cstr(args[1]);
    // The target is stored as text and need not exist; a relative one is resolved from the link's
    // own directory.
    return target && path ? outcome(symlink(target, path)) : invalid;
}

result fs_rename(uc_vm&, const uc_args& args) {
    const char* from = ucv_string_cstr(args[0]);
    const char* to = ucv_string_cstr(args[1]);
    // An existing file at the new path is replaced. Moving to another file system fails with
    // EXDEV.
    return from && to ? outcome(std::rename(from, to)) : invalid;
}

result fs_readlink(uc_vm&, const uc_args& args) {
    const char* path = ucv_string_cstr(args[0]);
    return path ? read_link(path).transform(ucv_string_new) : invalid;
}

result fs_realpath(uc_vm&, const uc_args& args) {
    const char* path = ucv_string_cstr(args[0]);
    return path ? real_path(path).transform(ucv_string_new) : invalid;
}

result fs_dirname(uc_vm&, const uc_args& args) {
    if (!args[0].is_string())
        return invalid;
    // Trimmed twice: first so that "/usr/lib/" is cut before lib and not after it, then because
    // several slashes in front of the last part can leave some behind.
    return ucv_string_new(without_trailing_slashes(directory_name(without_trailing_slashes(ucv_string_get(args[0])))));
}

result fs_basename(uc_vm&, const uc_args& args) {
    if (!args[0].is_string())
        return invalid;
    const std::string_view path = without_trailing_slashes(ucv_string_get(args[0]));
    if (path.empty())
        return ucv_string_new(".");
    // The root has no last part and stands for itself; "/usr/lib/" has lost its final slash by now
    // and gives "lib".
    return ucv_string_new(path == "/" ? path : base_name(path));
}

} // namespace vx::modules::fs
