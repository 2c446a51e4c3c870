#include "bus/daemon/client.h"

#include <sys/socket.h>

namespace vx::ravad {
namespace {

constexpr size_t max_backlog_bytes = size_t{1} << 20;
// Calls are so short that the limit on bytes alone would let one stalled client use up the daemon's descriptors.
constexpr size_t max_queued_fds = 64;
// So that a flood from one client leaves the others their turn.
constexpr unsigned messages_per_wakeup = 32;

} // namespace

client::client(client_host& host, uint32_t client_id, credentials identity, unique_fd socket)
    : id{client_id}, who{std::move(identity)}, host_{host}, socket_{std::move(socket)} {
    update_watcher();
}

void client::on_socket(unsigned /*events*/) {
    flush();
    resume_lookups();
    const bool sound = read_messages();
    if (sound && (reading_ || backlogged())) {
        update_watcher();
        return;
    }
    stop_output();
    host_.on_closed(*this);
}

void client::update_watcher() {
    const unsigned flags = (reading_ ? ULOOP_READ : 0) | (backlogged() ? ULOOP_WRITE : 0) | ULOOP_ERROR_CALLBACK;
    if (flags != watcher_.flags())
        uloop_fd_add(watcher_, flags);
}

// --- Input ---

// False when the input can no longer be understood.
bool client::read_messages() {
    using progress = ubus_message_reader::progress;
    const auto allocate = [this](size_t length) {
        arriving_ = std::make_shared_for_overwrite<uint8_t[]>(length);
        return byte_span{arriving_.get(), length};
    };

    for (unsigned count = 0; reading_ && count < messages_per_wakeup; ++count) {
        const progress state = reader_.read(socket_.get(), allocate);
        reading_ = state != progress::end_of_file;
        if (state != progress::complete)
            return state != progress::broken;

        const blob_attr container = reader_.container();
        received_message message{.header = reader_.header(),
                                 .container{std::move(arriving_), container.raw_length()},
                                 .attributes = ubus_attributes{container},
                                 .fd = reader_.take_fd()};
        host_.on_message(*this, message);
    }
    return true;
}

// --- Output ---

void client::send(outgoing_message message) {
    if (!writing_ || !message.fits())
        return;
    host_.on_sending(*this, message);

    // An empty queue takes any message: the longest one would not fit otherwise.
    const bool first = queue_.empty();
    if (!writing_ || (!first && !has_room_for(message)))
        return;
    backlog_bytes_ += message.size();
    queued_fds_ += message.fd ? 1 : 0;
    queue_.push_back(std::move(message));

    if (first)
        flush();
    if (first && backlogged())
        update_watcher();
}

bool client::has_room_for(const outgoing_message& message) const {
    return backlog_bytes_ + message.size() <= max_backlog_bytes && (!message.fd || queued_fds_ < max_queued_fds);
}

void client::flush() {
    while (!queue_.empty()) {
        const outgoing_message& message = queue_.front();
        const auto count = ubus_write_some(socket_.get(), message.pieces(), written_, message.fd.get());
        if (count) {
            written_ += *count;
            backlog_bytes_ -= *count;
            if (written_ == message.size())
                pop_message();
        } else if (count.error() == EAGAIN) {
            return;
        } else if (count.error() == ETOOMANYREFS) {
            pop_message(); // too many descriptors are in flight, which need not be this client's fault
        } else {
            stop_output();
        }
    }
}

void client::pop_message() {
    backlog_bytes_ -= queue_.front().size() - std::exchange(written_, 0);
    queued_fds_ -= queue_.front().fd ? 1 : 0;
    queue_.pop_front();
}

// What the client has sent already is still read; then comes the end of file, and with it the disconnect.
void client::stop_output() {
    writing_ = false;
    while (!queue_.empty())
        pop_message();
    shutdown(socket_.get(), SHUT_RDWR);
}

// --- Lookups ---

void client::start_lookup(lookup state) {
    if (backlogged() && backlog_bytes_ + state.cost() > max_backlog_bytes)
        return;
    backlog_bytes_ += state.cost();
    lookups_.push_back(std::move(state));
    resume_lookups();
}

void client::resume_lookups() {
    while (writing_ && !lookups_.empty() && !backlogged() && host_.continue_lookup(*this, lookups_.front())) {
        backlog_bytes_ -= lookups_.front().cost();
        lookups_.pop_front();
    }
}

} // namespace vx::ravad
