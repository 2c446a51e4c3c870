// The lab's agent in the guest: runs shell commands that arrive on a virtio serial port, one at a time.
//
//     request: header {seconds allowed, script size, input size}, script, input
//     reply:   header {status, output size, error output size}, output, error output
//
// A command's streams are memory files, not pipes, so a daemon that it leaves behind cannot hold up the reply.

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <err.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int status_timed_out = -1;
constexpr int status_not_run = 127;
constexpr int status_signal_base = 128;

struct request_header {
    std::int32_t seconds;
    std::uint32_t script_size;
    std::uint32_t input_size;
};

struct reply_header {
    std::int32_t status;
    std::uint32_t output_size;
    std::uint32_t error_size;
};

void read_exactly(int fd, void* buffer, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t count = read(fd, static_cast<char*>(buffer) + done, size - done);
        if (count <= 0)
            err(EXIT_FAILURE, "read");
        done += count;
    }
}

std::string read_string(int fd, std::size_t size) {
    std::string text(size, '\0');
    read_exactly(fd, text.data(), size);
    return text;
}

void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t count = write(fd, data.data(), data.size());
        if (count <= 0)
            err(EXIT_FAILURE, "write");
        data.remove_prefix(count);
    }
}

class memory_file {
public:
    explicit memory_file(int flags = 0) { fcntl(fd_, F_SETFL, flags); }
    memory_file(const memory_file&) = delete;
    memory_file& operator=(const memory_file&) = delete;
    ~memory_file() { close(fd_); }

    int fd() const { return fd_; }

    std::string contents() const {
        struct stat status{};
        fstat(fd_, &status);
        std::string text(status.st_size, '\0');
        const ssize_t count = pread(fd_, text.data(), text.size(), 0);
        text.resize(count > 0 ? count : 0);
        return text;
    }

private:
    int fd_ = memfd_create("lab", MFD_CLOEXEC);
};

pid_t start_shell(const std::string& script, const std::array<int, 3>& streams) {
    const pid_t pid = fork();
    if (pid < 0)
        err(EXIT_FAILURE, "fork");
    if (pid == 0) {
        setsid();
        for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
            dup2(streams[fd], fd);
        execl("/bin/sh", "sh", "-c", script.c_str(), nullptr);
        _exit(status_not_run);
    }
    return pid;
}

int wait_for_shell(pid_t pid, int seconds) {
    pollfd process{.fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0)), .events = POLLIN};
    const bool timed_out = poll(&process, 1, seconds * 1000) == 0;
    close(process.fd);
    if (timed_out)
        kill(-pid, SIGKILL);

    int status = 0;
    waitpid(pid, &status, 0);
    if (timed_out)
        return status_timed_out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : status_signal_base + WTERMSIG(status);
}

void serve_request(int port) {
    request_header request{};
    read_exactly(port, &request, sizeof request);
    const std::string script = read_string(port, request.script_size);

    const memory_file input, output(O_APPEND), errors(O_APPEND);
    write_all(input.fd(), read_string(port, request.input_size));
    lseek(input.fd(), 0, SEEK_SET);

    const int status = wait_for_shell(start_shell(script, {input.fd(), output.fd(), errors.fd()}), request.seconds);

    const std::string output_text = output.contents(), error_text = errors.contents();
    const reply_header reply{status, static_cast<std::uint32_t>(output_text.size()),
                             static_cast<std::uint32_t>(error_text.size())};
    write_all(port, {reinterpret_cast<const char*>(&reply), sizeof reply});
    write_all(port, output_text);
    write_all(port, error_text);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        errx(EXIT_FAILURE, "usage: lab-agent PORT");
    const int port = open(argv[1], O_RDWR | O_CLOEXEC);
    if (port < 0)
        err(EXIT_FAILURE, "%s", argv[1]);

    // Commands start as they would from a login, whatever the console's shell was ignoring.
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU})
        std::signal(signal, SIG_DFL);
    if (daemon(0, 0) != 0)
        err(EXIT_FAILURE, "daemon");

    write_all(port, "lab-agent ready\n");
    for (;;)
        serve_request(port);
}
