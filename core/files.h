// Files and descriptors, whole: every call here retries interrupted and short transfers, and every descriptor that it
// opens is closed on exec.
#pragma once

#include "core/bytes.h"
#include "core/export.h"
#include "core/result.h"
#include "core/text.h"
#include "core/unique_fd.h"

#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vx {

[[nodiscard]] VX_EXPORT sys_result<unique_fd> open_file(zstring_view path, int flags, mode_t mode = 0644);

// Fills the buffer, or as much of it as there is before the end of the file. Returns the count.
[[nodiscard]] VX_EXPORT sys_result<size_t> read_full(int fd, byte_span buffer);

// Everything up to the end of the file; EFBIG when that is more than `limit` bytes.
[[nodiscard]] VX_EXPORT sys_result<std::string> read_all(int fd, size_t limit = SIZE_MAX);
[[nodiscard]] VX_EXPORT sys_result<std::string> read_file(zstring_view path, size_t limit = SIZE_MAX);

VX_EXPORT sys_result<> write_all(int fd, byte_view data);
inline sys_result<> write_all(int fd, std::string_view text) {
    return write_all(fd, bytes_of(text));
}

// Creates or truncates the file and writes it in place.
VX_EXPORT sys_result<> write_file(zstring_view path, std::string_view contents, mode_t mode = 0644);

// Writes to a file that must exist already: a setting in /proc or /sys, a device.
VX_EXPORT sys_result<> write_setting(zstring_view path, std::string_view value);

enum class durability : uint8_t { synced, unsynced };

// Replaces the file through a hidden temporary one beside it, so that readers see the old contents or the new, whole.
// After a failure the old file is untouched and the temporary one is gone. A synced file also survives a power cut.
// `tag` goes into the temporary name, before its random part.
[[nodiscard]] VX_EXPORT sys_result<> replace_file(zstring_view path, std::string_view contents, mode_t mode = 0644,
                                                  durability = durability::synced, std::string_view tag = {});

[[nodiscard]] VX_EXPORT sys_result<std::string> read_link(zstring_view path);

// The absolute path with every link resolved.
[[nodiscard]] VX_EXPORT sys_result<std::string> real_path(zstring_view path);

// Creates a directory and its missing parents. One that exists already is no error.
VX_EXPORT sys_result<> mkdir_p(std::string_view path, mode_t mode = 0755);

// The names in a directory in byte order, without "." and "..".
[[nodiscard]] VX_EXPORT sys_result<std::vector<std::string>> list_directory(zstring_view path);

// The paths that match a shell pattern, in byte order.
[[nodiscard]] VX_EXPORT std::vector<std::string> glob_paths(zstring_view pattern);

// These follow links.
[[nodiscard]] VX_EXPORT bool path_exists(zstring_view path);
[[nodiscard]] VX_EXPORT bool is_directory(zstring_view path);
[[nodiscard]] VX_EXPORT bool is_regular_file(zstring_view path);

// What follows the last slash, and what precedes it ("." when there is none, "/" for a name in the root).
[[nodiscard]] VX_EXPORT std::string_view base_name(std::string_view path);
[[nodiscard]] VX_EXPORT std::string_view directory_name(std::string_view path);

struct pipe_ends {
    unique_fd read;
    unique_fd write;
};

[[nodiscard]] VX_EXPORT sys_result<pipe_ends> make_pipe(int flags = 0);

VX_EXPORT sys_result<> set_nonblocking(int fd, bool on = true);
VX_EXPORT sys_result<> set_close_on_exec(int fd, bool on = true);

} // namespace vx
