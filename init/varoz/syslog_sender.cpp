#include "init/varoz/syslog_sender.h"

#include "core/ulog.h"
#include "core/usock.h"

#include <array>
#include <ctime>
#include <pthread.h>
#include <sys/socket.h>

namespace vx::init {
namespace {

constexpr size_t max_backlog_bytes = 128 * 1024;

std::string timestamp() {
    const time_t now = time(nullptr);
    tm local{};
    std::array<char, sizeof "Jan 01 00:00:00"> text{};
    strftime(text.data(), text.size(), "%h %e %T", localtime_r(&now, &local));
    return text.data();
}

} // namespace

syslog_sender::syslog_sender() {
    ulog_syslog_hook = bind<&syslog_sender::add>(this);
    pthread_atfork(nullptr, nullptr, [] { ulog_syslog_hook = {}; }); // a child has no event loop, and may wait
}

syslog_sender::~syslog_sender() {
    ulog_syslog_hook = {};
}

void syslog_sender::add(int priority, std::string_view identity, std::string_view message) {
    if (backlog_bytes_ >= max_backlog_bytes)
        return;
    backlog_.push_back(concat(strprintf("<%d>", priority), timestamp(), " ", identity, ": ", message));
    backlog_bytes_ += backlog_.back().size();
    flush();
}

void syslog_sender::flush() {
    while (!backlog_.empty() && deliver(backlog_.front())) {
        backlog_bytes_ -= backlog_.front().size();
        backlog_.pop_front();
    }
    if (backlog_.empty()) {
        uloop_fd_delete(watcher_);
    } else if (!watcher_.registered()) {
        watcher_.fd = socket_.get();
        uloop_fd_add(watcher_, ULOOP_WRITE | ULOOP_ERROR_CALLBACK);
    }
}

bool syslog_sender::deliver(std::string_view datagram) {
    const auto attempt = [&] { return send(socket_.get(), datagram.data(), datagram.size(), MSG_DONTWAIT) >= 0; };
    if (attempt())
        return true;
    if (errno == EAGAIN)
        return false;

    // The daemon has yet to start, or has been restarted.
    uloop_fd_delete(watcher_);
    socket_ = usock(usock_unix | usock_datagram, "/dev/log").value_or(unique_fd{});
    return attempt() || errno != EAGAIN;
}

} // namespace vx::init
