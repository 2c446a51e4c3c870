#include "netmgr/process.h"

#include "core/files.h"
#include "netmgr/log.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace vx::netmgr {

child_process::child_process(std::string log_prefix, uloop_process::callback on_exit)
    : log_prefix_{std::move(log_prefix)}, on_exit_{on_exit} {
    output_.notify_read = [this](size_t) { log_lines(); };
}

sys_result<> child_process::start(const command_line& command, std::span<const std::string> environment,
                                  function_ref<void()> prepare) {
    kill();
    auto pipe = make_pipe();
    if (!pipe)
        return std::unexpected{pipe.error()};

    // A child that outlived a killed manager would run beside the one that the next manager starts, on the same device
    // and under the same bus object; so it is killed when the manager dies, as the manager would kill it itself.
    const pid_t manager = getpid();
    const auto end_with_manager = [&] {
        prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        if (getppid() != manager)
            raise(SIGKILL);
        prepare();
    };
    const int end = pipe->write.get();
    const auto pid = spawn(
        command, {.environment = environment, .input = end, .output = end, .error = end, .prepare = end_with_manager});
    if (!pid)
        return std::unexpected{pid.error()};

    uloop_process_add(watcher_, *pid);
    pipe_ = std::move(pipe->read);
    skipping_line_ = false;
    ustream_fd_init(output_, pipe_.get());
    return {};
}

void child_process::send_signal(int signo) const {
    if (running())
        ::kill(watcher_.pid, signo);
}

void child_process::kill() {
    if (!running())
        return;
    send_signal(SIGKILL);
    uloop_process_delete(watcher_);
    close_output();
}

void child_process::on_exit(int wait_status) {
    close_output();
    on_exit_(wait_status);
}

void child_process::log_lines() {
    constexpr size_t longest_line = 1024;

    for (auto text = ustream_get_read_text(output_); !text.empty(); text = ustream_get_read_text(output_)) {
        const auto [line, rest] = split_once(text, '\n');
        const bool too_long = line.size() > longest_line;
        if (!rest && !too_long)
            return;
        if (!skipping_line_)
            log_line(line.substr(0, longest_line), too_long ? " [...]" : "");
        skipping_line_ = !rest;
        ustream_consume(output_, rest ? line.size() + 1 : line.size());
    }
}

void child_process::log_line(std::string_view line, const char* ending) const {
    zuvidi_log_message(L_NOTICE, "%s (%d): %.*s%s\n", log_prefix_.c_str(), watcher_.pid, static_cast<int>(line.size()),
                       line.data(), ending);
}

void child_process::close_output() {
    ustream_poll(output_);
    ustream_free(output_);
    pipe_.reset();
}

} // namespace vx::netmgr
