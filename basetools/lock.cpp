// lock: file locks for shell scripts. A lock must outlive the command that took it, so a child stays behind and holds
// it. While it does, the file contains the child's process id, which is how `lock -u` finds it.

#include "core/result.h"
#include "core/text.h"
#include "core/unique_fd.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <span>
#include <string_view>
#include <sys/file.h>
#include <tuple>
#include <unistd.h>

namespace vx::lock {
namespace {

constexpr mode_t file_mode = 0700;
constexpr int exit_fork_failed = 255;

constexpr const char* usage = "Usage: %s [-suw] <filename>\n"
                              "\t-s\tUse shared locking\n"
                              "\t-u\tUnlock\n"
                              "\t-w\tWait for the lock to become free, don't acquire lock\n"
                              "\t-n\tDon't wait for the lock to become free. Fail with exit code\n\n";

struct request {
    const char* path = nullptr;
    bool shared = false;
    bool unlock = false;
    bool wait_only = false;
    bool no_wait = false;
};

std::optional<request> parse_arguments(std::span<char*> arguments) {
    request parsed;
    for (const std::string_view word : arguments) {
        if (word.starts_with('-')) {
            parsed.shared |= word.contains('s');
            parsed.unlock |= word.contains('u');
            parsed.wait_only |= word.contains('w');
            parsed.no_wait |= word.contains('n');
        } else if (std::exchange(parsed.path, word.data())) {
            return std::nullopt;
        }
    }
    return parsed.path ? std::optional{parsed} : std::nullopt;
}

// The process id in the file, or 0.
pid_t recorded_holder(int fd) {
    std::array<char, 12> buffer{};
    const ssize_t size = pread(fd, buffer.data(), buffer.size(), 0);
    std::string_view text{buffer.data(), size > 0 ? static_cast<size_t>(size) : 0};
    return take_number<pid_t>(text).value_or(0);
}

int release(const char* path) {
    const unique_fd file{open(path, O_RDONLY)};
    // When nobody holds the lock, the recorded id may belong to any process by now.
    if (!file || flock(file.get(), LOCK_EX | LOCK_NB) == 0)
        return EXIT_SUCCESS;
    if (const pid_t holder = recorded_holder(file.get()); holder > 0)
        kill(holder, SIGTERM);
    return EXIT_SUCCESS;
}

// Leaves only the lock open, so that the holder keeps neither the caller's pipes nor its other locks alive.
int keep_only(int fd) {
    dup2(fd, STDIN_FILENO);
    closefrom(STDIN_FILENO + 1);
    return STDIN_FILENO;
}

int hold(int fd, const sigset_t& release_signals) {
    retry_on_eintr([&] { return sigwaitinfo(&release_signals, nullptr); });
    // Others may still share the lock, and then nothing would show that this id is stale.
    if (recorded_holder(fd) == getpid())
        std::ignore = ftruncate(fd, 0);
    flock(fd, LOCK_UN);
    return EXIT_SUCCESS;
}

int leave_holder(const unique_fd& file, const char* path) {
    // Blocked from before the fork, a signal is neither missed early on nor lost to a caller that ignores it.
    sigset_t release_signals;
    sigemptyset(&release_signals);
    sigaddset(&release_signals, SIGTERM);
    sigaddset(&release_signals, SIGINT);
    sigprocmask(SIG_BLOCK, &release_signals, nullptr);

    const bool emptied = ftruncate(file.get(), 0) == 0;
    const pid_t holder = fork();
    if (holder < 0)
        return exit_fork_failed;
    if (holder == 0)
        _exit(hold(keep_only(file.get()), release_signals));

    if (emptied && dprintf(file.get(), "%d\n", holder) > 0)
        return EXIT_SUCCESS;
    // A lock whose holder is not on record could never be released.
    kill(holder, SIGTERM);
    std::fprintf(stderr, "Can't lock %s\n", path);
    return EXIT_FAILURE;
}

int acquire(const request& wanted) {
    const unique_fd file{open(wanted.path, O_RDWR | O_CREAT, file_mode)};
    if (!file) {
        std::fprintf(stderr, "Can't open %s\n", wanted.path);
        return EXIT_FAILURE;
    }
    const int operation = (wanted.shared ? LOCK_SH : LOCK_EX) | (wanted.no_wait ? LOCK_NB : 0);
    if (retry_on_eintr([&] { return flock(file.get(), operation); }) < 0) {
        std::fprintf(stderr, "Can't lock %s\n", wanted.path);
        return EXIT_FAILURE;
    }
    return wanted.wait_only ? EXIT_SUCCESS : leave_holder(file, wanted.path);
}

} // namespace
} // namespace vx::lock

int main(int argc, char** argv) {
    using namespace vx::lock;

    const auto wanted = parse_arguments({argv + 1, argv + argc});
    if (!wanted) {
        std::fprintf(stderr, usage, argv[0]);
        return EXIT_FAILURE;
    }
    return wanted->unlock ? release(wanted->path) : acquire(*wanted);
}
