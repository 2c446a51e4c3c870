// The module `fs`: files, directories and command pipes. module.cpp has the names that scripts know these by.
#pragma once

#include <cstdio>
#include <dirent.h>

#include "core/owner.h"
#include "core/uloop.h"
#include "interp/modules/support.h"

namespace vx::modules::fs {

using result = sys_result<uc_value>;
using function = result(uc_vm& vm, const uc_args& args);

inline constexpr std::unexpected<int> invalid{EINVAL};
inline constexpr std::unexpected<int> closed{EBADF};

// True, or the error of a system call that returned -1.
inline result outcome(int returned) {
    return returned < 0 ? result(last_error()) : success();
}

// In all three handles, the stream is null once it has been closed.

struct file_handle : pinned {
    static constexpr std::string_view resource_name = "fs.file";

    explicit file_handle(FILE* opened) : stream(opened) {}
    // Leaves the three standard descriptors open.
    ~file_handle();

    sys_result<> close();

    FILE* stream;
};

class process_handle : pinned {
public:
    static constexpr std::string_view resource_name = "fs.proc";

    process_handle(FILE* pipe, pid_t pid);
    ~process_handle();

    // Waits for the command, and gives its wait status.
    sys_result<int> close();

    FILE* stream;

private:
    // A running event loop reaps every child, and may get to this one first.
    std::optional<int> wait_status_;
    uloop_process watcher_{[this](int wait_status) { wait_status_ = wait_status; }};
};

struct directory_handle {
    static constexpr std::string_view resource_name = "fs.dir";

    explicit directory_handle(DIR* opened) : stream(opened) {}

    c_ptr<DIR, closedir> stream;
};

// The stream of a file or a command; null when it is closed, and for any other value.
FILE* stream_of(const uc_value& handle);

// Makes a file handle. The mode is exactly one of the C library's six.
result wrap_descriptor(uc_vm& vm, unique_fd descriptor, const char* mode);

// streams.cpp
function fs_open, fs_fdopen, fs_popen, fs_pipe, fs_readfile, fs_writefile;
function stream_read, stream_write, stream_flush, file_read_nb, file_close, process_close;

// control.cpp
function fs_dup2, stream_fileno, file_seek, file_tell, file_isatty, file_truncate, file_lock, file_ioctl;

// directories.cpp
function fs_opendir, fs_lsdir, fs_glob, fs_mkdir, fs_rmdir, fs_getcwd, fs_chdir, fs_mkstemp, fs_mkdtemp;
function directory_read, directory_seek, directory_tell, directory_close, directory_fileno;

// paths.cpp
function fs_stat, fs_lstat, fs_access, fs_chmod, fs_chown, fs_unlink, fs_symlink, fs_rename, fs_readlink, fs_realpath;
function fs_dirname, fs_basename;

enum ioctl_direction : uint8_t { IOC_DIR_NONE, IOC_DIR_WRITE, IOC_DIR_READ, IOC_DIR_RW };

} // namespace vx::modules::fs
