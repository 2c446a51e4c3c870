#include "sysservices/log/intake.h"

#include "core/files.h"
#include "core/usock.h"

#include <cstdio>
#include <sys/stat.h>

namespace vx::dora {
namespace {

constexpr const char* socket_path = "/dev/log";
constexpr const char* kernel_log_path = "/proc/kmsg";

// A flood must leave time for the readers and the bus.
constexpr unsigned datagrams_per_turn = 64;

unique_fd opened(sys_result<unique_fd> file, const char* path) {
    if (!file)
        std::fprintf(stderr, "Failed to open %s\n", path);
    return std::move(file).value_or(unique_fd{});
}

} // namespace

intake::intake(receiver on_line) : on_line_{on_line} {
    open_socket();
    open_kernel_log();
}

void intake::open_socket() {
    unlink(socket_path);
    socket_ = opened(usock(usock_unix | usock_datagram | usock_server | usock_nonblocking, socket_path), socket_path);
    if (!socket_)
        return;
    chmod(socket_path, 0666);
    socket_watcher_.fd = socket_.get();
    uloop_fd_add(socket_watcher_, ULOOP_READ);
}

void intake::open_kernel_log() {
    kernel_log_ = opened(open_file(kernel_log_path, O_RDONLY | O_NONBLOCK), kernel_log_path);
    if (!kernel_log_)
        return;
    kernel_stream_.notify_read = bind<&intake::read_kernel_lines>(this);
    ustream_fd_init(kernel_stream_, kernel_log_.get());
}

void intake::read_datagrams(unsigned /*events*/) {
    std::array<char, max_message_length> datagram;
    for (unsigned i = 0; i < datagrams_per_turn; ++i) {
        const ssize_t length = retry_on_eintr([&] { return recv(socket_.get(), datagram.data(), datagram.size(), 0); });
        if (length < 0)
            return;
        on_line_({datagram.data(), static_cast<size_t>(length)}, log_source::syslog);
    }
}

// The kernel's lines are far shorter than the stream's buffer.
void intake::read_kernel_lines(size_t /*buffered*/) {
    for (;;) {
        const auto [line, rest] = split_once(ustream_get_read_text(kernel_stream_), '\n');
        if (!rest)
            return;
        on_line_(line, log_source::kernel);
        ustream_consume(kernel_stream_, line.size() + 1);
    }
}

} // namespace vx::dora
