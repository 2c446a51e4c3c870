#include "core/files.h"

#include "core/owner.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <glob.h>
#include <sys/stat.h>

namespace vx {

namespace {

sys_result<> checked(int result) {
    if (result < 0)
        return last_error();
    return {};
}

// Closing can report a write error that the file system had put off.
sys_result<> close_checked(unique_fd file) {
    return checked(::close(file.release()));
}

sys_result<> write_and_close(sys_result<unique_fd> file, std::string_view contents) {
    if (!file)
        return std::unexpected{file.error()};
    return write_all(file->get(), contents).and_then([&] { return close_checked(std::move(*file)); });
}

mode_t file_type(zstring_view path) {
    struct stat status{};
    return stat(path.c_str(), &status) == 0 ? status.st_mode & S_IFMT : 0;
}

sys_result<> change_flag(int fd, int get_request, int set_request, int flag, bool on) {
    const int flags = fcntl(fd, get_request);
    if (flags < 0)
        return last_error();
    return checked(fcntl(fd, set_request, on ? flags | flag : flags & ~flag));
}

} // namespace

sys_result<unique_fd> open_file(zstring_view path, int flags, mode_t mode) {
    unique_fd file{retry_on_eintr([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); })};
    if (!file)
        return last_error();
    return file;
}

sys_result<size_t> read_full(int fd, byte_span buffer) {
    size_t total = 0;
    while (total < buffer.size()) {
        const ssize_t count = retry_on_eintr([&] { return ::read(fd, &buffer[total], buffer.size() - total); });
        if (count < 0)
            return last_error();
        if (count == 0)
            break;
        total += static_cast<size_t>(count);
    }
    return total;
}

sys_result<std::string> read_all(int fd, size_t limit) {
    std::string contents;
    std::array<uint8_t, 8192> block;
    for (;;) {
        const auto count = read_full(fd, block);
        if (!count)
            return std::unexpected{count.error()};
        if (*count > limit - contents.size())
            return std::unexpected{EFBIG};
        contents += text_of(std::span{block}.first(*count));
        if (*count < block.size())
            return contents;
    }
}

sys_result<std::string> read_file(zstring_view path, size_t limit) {
    return open_file(path, O_RDONLY).and_then([&](const unique_fd& file) { return read_all(file.get(), limit); });
}

sys_result<> write_all(int fd, byte_view data) {
    while (!data.empty()) {
        const ssize_t count = retry_on_eintr([&] { return ::write(fd, data.data(), data.size()); });
        if (count < 0)
            return last_error();
        if (count == 0)
            return std::unexpected{ENOSPC};
        data = data.subspan(static_cast<size_t>(count));
    }
    return {};
}

sys_result<> write_file(zstring_view path, std::string_view contents, mode_t mode) {
    return write_and_close(open_file(path, O_WRONLY | O_CREAT | O_TRUNC, mode), contents);
}

sys_result<> write_setting(zstring_view path, std::string_view value) {
    return write_and_close(open_file(path, O_WRONLY), value);
}

sys_result<> replace_file(zstring_view path, std::string_view contents, mode_t mode, durability wanted,
                          std::string_view tag) {
    const std::string directory{directory_name(path)};
    std::string temporary = concat(directory, "/.", base_name(path), ".", tag, "XXXXXX");
    unique_fd file{mkostemp(temporary.data(), O_CLOEXEC)};
    if (!file)
        return last_error();

    const bool synced = wanted == durability::synced;
    const auto outcome = checked(fchmod(file.get(), mode))
                             .and_then([&] { return write_all(file.get(), contents); })
                             .and_then([&] { return checked(synced ? fsync(file.get()) : 0); })
                             .and_then([&] { return close_checked(std::move(file)); })
                             .and_then([&] { return checked(std::rename(temporary.c_str(), path.c_str())); });
    if (!outcome) {
        unlink(temporary.c_str());
        return outcome;
    }

    // The new name lasts once its directory is written. Not every file system can sync one; the file is in place
    // anyway.
    if (synced) {
        if (const auto parent = open_file(directory, O_RDONLY | O_DIRECTORY))
            fsync(parent->get());
    }
    return {};
}

sys_result<std::string> read_link(zstring_view path) {
    std::array<char, PATH_MAX> target;
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length < 0)
        return last_error();
    return std::string{target.data(), static_cast<size_t>(length)};
}

sys_result<std::string> real_path(zstring_view path) {
    const malloc_ptr<char> resolved{realpath(path.c_str(), nullptr)};
    if (!resolved)
        return last_error();
    return resolved.get();
}

sys_result<> mkdir_p(std::string_view path, mode_t mode) {
    const std::string directory{path};
    int status = mkdir(directory.c_str(), mode);
    if (status < 0 && errno == ENOENT && path.contains('/')) {
        if (const auto parent = mkdir_p(path.substr(0, path.rfind('/')), mode); !parent)
            return parent;
        status = mkdir(directory.c_str(), mode);
    }
    if (status == 0)
        return {};
    const auto failure = last_error();
    return failure.error() == EEXIST && is_directory(directory) ? sys_result<>{} : failure;
}

sys_result<std::vector<std::string>> list_directory(zstring_view path) {
    const c_ptr<DIR, closedir> directory{opendir(path.c_str())};
    if (!directory)
        return last_error();

    std::vector<std::string> names;
    while (const dirent* entry = readdir(directory.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    std::ranges::sort(names);
    return names;
}

std::vector<std::string> glob_paths(zstring_view pattern) {
    glob_t matches{};
    const scope_exit release{[&] { globfree(&matches); }};
    if (glob(pattern.c_str(), 0, nullptr, &matches) != 0)
        return {};
    return {matches.gl_pathv, matches.gl_pathv + matches.gl_pathc};
}

bool path_exists(zstring_view path) {
    return file_type(path) != 0;
}

bool is_directory(zstring_view path) {
    return file_type(path) == S_IFDIR;
}

bool is_regular_file(zstring_view path) {
    return file_type(path) == S_IFREG;
}

std::string_view base_name(std::string_view path) {
    return path.substr(path.rfind('/') + 1);
}

std::string_view directory_name(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    return path.substr(0, std::max<size_t>(slash, 1));
}

sys_result<pipe_ends> make_pipe(int flags) {
    std::array<int, 2> ends{};
    if (pipe2(ends.data(), flags | O_CLOEXEC) < 0)
        return last_error();
    return pipe_ends{unique_fd{ends[0]}, unique_fd{ends[1]}};
}

sys_result<> set_nonblocking(int fd, bool on) {
    return change_flag(fd, F_GETFL, F_SETFL, O_NONBLOCK, on);
}

sys_result<> set_close_on_exec(int fd, bool on) {
    return change_flag(fd, F_GETFD, F_SETFD, FD_CLOEXEC, on);
}

} // namespace vx
