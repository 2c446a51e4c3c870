#include "storage/overlay/mounts.h"

#include "core/files.h"
#include "core/ulog.h"

#include <algorithm>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>

namespace vx {
namespace {

constexpr std::array<std::string_view, 4> data_file_systems{"ext4", "f2fs", "jffs2", "ubifs"};

// The table has a backslash and three octal digits for white space and for the backslash itself.
std::string unescape(std::string_view field) {
    constexpr size_t escape_length = 4;
    std::string text;
    while (!field.empty()) {
        const bool escaped = field.size() >= escape_length && field.front() == '\\';
        const auto code = escaped ? parse_number<uint8_t>(field.substr(1, escape_length - 1), 8) : std::nullopt;
        text += code ? static_cast<char>(*code) : field.front();
        field.remove_prefix(code ? escape_length : 1);
    }
    return text;
}

// 36 35 7:0 / /overlay rw,noatime [optional fields] - ext4 /dev/loop0 rw
std::optional<mount_entry> parse_mount(std::string_view line) {
    constexpr size_t device_field = 2, point_field = 4, fields_after_dash = 3;
    const auto fields = split(line, ' ');
    const auto dash = static_cast<size_t>(std::ranges::find(fields, "-") - fields.begin());
    if (dash <= point_field || dash + fields_after_dash >= fields.size())
        return std::nullopt;

    const auto [major_number, minor_number] = split_once(fields[device_field], ':');
    return mount_entry{
        .device = makedev(parse_number<unsigned>(major_number).value_or(0),
                          parse_number<unsigned>(minor_number.value_or("")).value_or(0)),
        .point = unescape(fields[point_field]),
        .type = std::string{fields[dash + 1]},
        .source = unescape(fields[dash + 2]),
    };
}

} // namespace

std::vector<mount_entry> read_mount_table() {
    const std::string table = read_file("/proc/self/mountinfo").value_or("");
    std::vector<mount_entry> entries;
    for (const std::string_view line : split(table, '\n')) {
        if (auto entry = parse_mount(line))
            entries.push_back(std::move(*entry));
    }
    return entries;
}

bool find_filesystem(std::string_view type) {
    const auto supported = read_file("/proc/filesystems");
    if (!supported) {
        ulog(LOG_ERR, "opening /proc/filesystems failed\n");
        return false;
    }
    return supported->contains(concat("\t", type, "\n"));
}

bool find_mount(std::string_view mount_point) {
    return std::ranges::contains(read_mount_table(), mount_point, &mount_entry::point);
}

bool find_overlay_mount(std::string_view source) {
    return std::ranges::contains(read_mount_table(), source, &mount_entry::source);
}

std::optional<std::string> find_mount_point(zstring_view device, mounted_as wanted) {
    struct stat node{};
    const bool is_block_device = stat(device.c_str(), &node) == 0 && S_ISBLK(node.st_mode);
    for (const mount_entry& entry : read_mount_table()) {
        if (entry.source != device && !(is_block_device && entry.device == node.st_rdev))
            continue;
        if (wanted == mounted_as::anything || std::ranges::contains(data_file_systems, entry.type))
            return entry.point;
        ulog(LOG_ERR, "block is mounted with wrong fs\n");
        break;
    }
    return std::nullopt;
}

bool mount_move(std::string_view old_root, std::string_view new_root, std::string_view dir) {
    const std::string from = concat(old_root, dir), to = concat(new_root, dir);
    return is_directory(from) && is_directory(to) &&
           mount(from.c_str(), to.c_str(), nullptr, MS_MOVE | MS_NOATIME, nullptr) == 0;
}

bool pivot(zstring_view new_root, std::string_view old_root) {
    const bool moved_proc = mount_move("", new_root, "/proc");
    const std::string put_old = concat(new_root, old_root);
    if (!moved_proc || syscall(SYS_pivot_root, new_root.c_str(), put_old.c_str()) < 0) {
        ulog(LOG_ERR, "pivot_root failed %s %s: %m\n", new_root.c_str(), put_old.c_str());
        if (moved_proc)
            mount_move(new_root, "", "/proc");
        return false;
    }
    for (const char* dir : {"/dev", "/tmp", "/sys", "/overlay"})
        mount_move(old_root, "", dir);
    return true;
}

} // namespace vx
