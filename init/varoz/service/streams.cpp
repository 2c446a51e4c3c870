#include "init/varoz/service/streams.h"

#include "core/files.h"
#include "init/varoz/log.h"

namespace vx::init {
namespace {

// An end that does not read loses what comes after this much.
constexpr size_t max_console_backlog = 64 * 1024;

} // namespace

unique_fd logged_stream::open(bool wanted) {
    reader_.reset();
    if (!wanted)
        return {};
    auto pipe = make_pipe();
    if (!pipe) {
        ulog(LOG_WARNING, "pipe() failed: %m\n");
        return {};
    }
    reader_.emplace(std::move(pipe->read), bind<&logged_stream::log_line>(this), [this] { reader_.reset(); });
    return std::move(pipe->write);
}

void logged_stream::log_under(std::string identity, int facility, int priority) {
    identity_ = std::move(identity);
    facility_ = facility;
    priority_ = priority;
}

void logged_stream::catch_up() {
    if (reader_)
        reader_->catch_up();
}

void logged_stream::log_line(std::string_view line) const {
    log_as(identity_, facility_, priority_, line);
}

void console_relay::set_console(unique_fd console) {
    connect(console_, std::move(console), bind<&console_relay::on_console_output>(this));
}

// What the client types is not logged: it may be a password.
void console_relay::attach_client(unique_fd client) {
    connect(client_, std::move(client), [this](size_t) { forward(*client_, console_); });
}

void console_relay::close() {
    console_.reset();
    client_.reset();
}

void console_relay::connect(std::optional<endpoint>& end, unique_fd fd, delegate<void(size_t)> on_data) {
    end.emplace(std::move(fd));
    end->stream.notify_read = on_data;
    end->stream.notify_state = [&end] { end.reset(); };
    ustream_fd_init(end->stream, end->fd.get());
}

void console_relay::forward(endpoint& from, std::optional<endpoint>& to) {
    const byte_view data = ustream_get_read_buf(from.stream);
    if (to && to->stream.output.size() < max_console_backlog)
        ustream_write(to->stream, data);
    ustream_consume(from.stream, data.size());

    // A stream reads for as long as there is data, and a console may never run dry.
    ustream_set_read_blocked(from.stream, true);
    uloop_timeout_set(from.pause, 1ms);
}

void console_relay::on_console_output(size_t /*buffered*/) {
    const std::string_view text = ustream_get_read_text(console_->stream);
    ulog(LOG_INFO, "out: %.*s\n", static_cast<int>(text.size()), text.data());
    forward(*console_, client_);
}

} // namespace vx::init
