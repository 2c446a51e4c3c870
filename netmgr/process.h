// A child whose output goes to the log, line by line. It does not outlive its record, nor the manager.
#pragma once

#include "core/spawn.h"
#include "core/uloop.h"
#include "core/ustream.h"

namespace vx::netmgr {

class child_process : pinned {
public:
    // The callback may destroy the record.
    child_process(std::string log_prefix, uloop_process::callback on_exit);
    ~child_process() { kill(); }

    // Kills the previous child first. `prepare` runs in the new one.
    sys_result<> start(const command_line& command, std::span<const std::string> environment,
                       function_ref<void()> prepare);

    [[nodiscard]] bool running() const { return watcher_.pending(); }
    // These two do nothing when no child is running. One that is killed here is not reported.
    void send_signal(int signo) const;
    void kill();

private:
    void on_exit(int wait_status);
    void log_lines();
    void log_line(std::string_view line, const char* ending) const;
    void close_output();

    std::string log_prefix_;
    uloop_process::callback on_exit_;
    uloop_process watcher_{bind<&child_process::on_exit>(this)};
    unique_fd pipe_;
    ustream_fd output_;
    bool skipping_line_ = false;
};

} // namespace vx::netmgr
