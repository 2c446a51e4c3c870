// The owner of a file descriptor.
#pragma once

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace vx {

class unique_fd {
public:
    constexpr unique_fd() = default;
    constexpr explicit unique_fd(int fd) : fd_{fd} {}
    unique_fd(unique_fd&& other) noexcept : fd_{other.release()} {}
    unique_fd& operator=(unique_fd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~unique_fd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

    [[nodiscard]] int release() { return std::exchange(fd_, -1); }

    // Keeps errno, so that giving up a descriptor on an error path does not hide the error.
    void reset(int fd = -1) {
        const int old = std::exchange(fd_, fd);
        if (old < 0)
            return;
        const int saved_errno = errno;
        ::close(old);
        errno = saved_errno;
    }

private:
    int fd_ = -1;
};

} // namespace vx
