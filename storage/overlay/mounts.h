// The kernel's table of mounts, and moving mounts about.
#pragma once

#include "core/export.h"
#include "core/text.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vx {

struct mount_entry {
    dev_t device;
    std::string point;
    std::string type;
    std::string source;
};

// Parents come before their children, unless they have been moved.
[[nodiscard]] std::vector<mount_entry> read_mount_table();

// Whether the kernel supports a type of file system.
[[nodiscard]] VX_EXPORT bool find_filesystem(std::string_view type);

// Whether anything is mounted at a place, or from a source.
[[nodiscard]] VX_EXPORT bool find_mount(std::string_view mount_point);
[[nodiscard]] VX_EXPORT bool find_overlay_mount(std::string_view source);

enum class mounted_as : uint8_t { anything, data_file_system };

[[nodiscard]] VX_EXPORT std::optional<std::string> find_mount_point(zstring_view device, mounted_as wanted);

// Moves the mount at <old_root><dir> to <new_root><dir>.
VX_EXPORT bool mount_move(std::string_view old_root, std::string_view new_root, std::string_view dir);

// Makes `new_root` the root of every process, and takes the system's own mounts along. The former root is then at
// `old_root`. After a failure nothing has changed.
[[nodiscard]] VX_EXPORT bool pivot(zstring_view new_root, std::string_view old_root);

} // namespace vx
