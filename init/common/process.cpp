#include "init/common/process.h"

#include "core/files.h"
#include "init/common/debug.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace vx::init {
namespace {

struct standard_stream {
    int fd;
    int access;
    const char* name;
};

constexpr standard_stream standard_streams[] = {
    {STDIN_FILENO, O_RDONLY, "stdin"},
    {STDOUT_FILENO, O_WRONLY, "stdout"},
    {STDERR_FILENO, O_WRONLY, "stderr"},
};

bool redirect(const standard_stream& stream, zstring_view device) {
    unique_fd opened{open(device.c_str(), stream.access | O_NOCTTY)};
    if (opened.get() == stream.fd) // the stream was closed
        return opened.release() >= 0;
    return opened && dup2(opened.get(), stream.fd) >= 0;
}

} // namespace

std::string device_path(std::string_view tty) {
    if (tty.empty())
        return "/dev/null";
    return tty.starts_with('/') ? std::string{tty} : concat("/dev/", tty);
}

bool redirect_streams(zstring_view device) {
    bool complete = true;
    for (const standard_stream& stream : standard_streams) {
        if (redirect(stream, device))
            continue;
        ulog(LOG_ERR, "Failed to redirect %s to %s: %m\n", stream.name, device.c_str());
        redirect(stream, "/dev/null");
        complete = false;
    }
    if (!complete)
        ulog(LOG_ERR, "Failed to setup i/o redirection\n");
    return complete;
}

bool attach_console(zstring_view device) {
    const bool complete = redirect_streams(device);
    set_nonblocking(STDERR_FILENO);
    return complete;
}

void silence_streams() {
    if (debug_level >= debug_child_output)
        return;
    for (const standard_stream& stream : standard_streams)
        redirect(stream, "/dev/null");
}

sys_result<pid_t> start_program(const char* what, const command_line& command, function_ref<void()> prepare) {
    return fork_child([&] {
        if (prepare)
            prepare();
        errno = exec_command(command);
        ulog(LOG_ERR, "Failed to start %s: %m\n", what);
        return EXIT_FAILURE;
    });
}

} // namespace vx::init
