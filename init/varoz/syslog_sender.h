// varoz's way to the system log, for as long as it exists. The C library would wait for a log daemon that has stopped
// reading, and PID 1 must not: here what the daemon cannot take yet is kept, up to a limit.
#pragma once

#include "core/uloop.h"
#include "core/unique_fd.h"

#include <deque>
#include <string>
#include <string_view>

namespace vx::init {

class syslog_sender {
public:
    syslog_sender();
    ~syslog_sender();

private:
    void add(int priority, std::string_view identity, std::string_view message);
    void flush();
    // False when the daemon is busy; a datagram that nobody listens for counts as done.
    bool deliver(std::string_view datagram);

    unique_fd socket_;
    uloop_fd watcher_{[this](unsigned) { flush(); }};
    std::deque<std::string> backlog_;
    size_t backlog_bytes_ = 0;
};

} // namespace vx::init
