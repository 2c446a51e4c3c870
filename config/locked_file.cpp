#include "config/locked_file.h"

#include "core/files.h"

#include <sys/file.h>

namespace vx {
namespace {

using enum uci_error_code;

bool lock(int fd, int kind) {
    return retry_on_eintr([&] { return flock(fd, kind); }) == 0 || errno == ENOSYS;
}

bool still_names(const std::string& path, const struct stat& opened) {
    struct stat named;
    return stat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

} // namespace

uci_result<locked_file> locked_file::for_reading(const std::string& path) {
    return open(path, false, std::nullopt);
}

uci_result<locked_file> locked_file::for_writing(const std::string& path, std::optional<mode_t> create_mode) {
    return open(path, true, create_mode);
}

uci_result<locked_file> locked_file::open(const std::string& path, bool writing, std::optional<mode_t> create_mode) {
    const int flags = (writing ? O_RDWR : O_RDONLY) | (create_mode ? O_CREAT : 0);
    locked_file file;
    file.path_ = path;
    do {
        const bool existed = is_regular_file(path);
        if (!existed && !create_mode)
            return std::unexpected(not_found);
        file.fd_ = open_file(path, flags, create_mode.value_or(0)).value_or(unique_fd{});
        if (!file.fd_ || !lock(file.fd_.get(), writing ? LOCK_EX : LOCK_SH) ||
            fstat(file.fd_.get(), &file.status_) != 0 || !S_ISREG(file.status_.st_mode))
            return std::unexpected(io);
        file.created_ = !existed && file.status_.st_size == 0;
    } while (!still_names(path, file.status_));
    return file;
}

uci_result<std::string> locked_file::read() const {
    return read_all(fd_.get()).transform_error([](int) { return io; });
}

uci_error_code locked_file::append_lines(std::string lines) const {
    const off_t size = status_.st_size;
    char last = '\n';
    if (size > 0 && pread(fd_.get(), &last, 1, size - 1) != 1)
        return io;
    if (last != '\n')
        lines.insert(0, "\n");

    if (lseek(fd_.get(), size, SEEK_SET) == size && write_all(fd_.get(), lines))
        return ok;
    std::ignore = ftruncate(fd_.get(), size);
    return io;
}

uci_error_code locked_file::rewrite(std::string_view content) const {
    const bool done = lseek(fd_.get(), 0, SEEK_SET) == 0 && write_all(fd_.get(), content) &&
                      ftruncate(fd_.get(), static_cast<off_t>(content.size())) == 0;
    return done ? ok : io;
}

uci_error_code locked_file::replace(std::string_view content) const {
    const auto target = real_path(path_);
    if (target && replace_file(*target, content, status_.st_mode & ALLPERMS, durability::synced, "uci-"))
        return ok;
    if (target && created_)
        unlink(target->c_str());
    return io;
}

} // namespace vx
