#include "bus/daemon/client.h"

#include "core/fd_passing.h"

#include <sys/socket.h>

namespace vx::ravad {
namespace {

constexpr size_t max_backlog_bytes = size_t{1} << 20;
// Calls are so short that the limit on bytes alone would let one stalled client use up the daemon's descriptors.
constexpr size_t max_queued_fds = 64;
// So that a flood from one client leaves the others their turn.
constexpr unsigned messages_per_wakeup = 32;
// At most in one write.
constexpr size_t messages_per_write = 16;

} // namespace

client::client(client_host& host, uint32_t client_id, credentials identity, unique_fd socket)
    : id{client_id}, who{std::move(identity)}, host_{host}, socket_{std::move(socket)} {
    update_watcher();
}

void client::on_socket(unsigned /*events*/) {
    flush();
    resume_lookups();
    const bool sound = read_messages();
    flush_deferred();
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

    // Whole messages that have been read already are dealt with even past the limit: the socket would not report them.
    for (unsigned count = 0; reading_ && (count < messages_per_wakeup || reader_.buffered()); ++count) {
        const progress state = reader_.read(socket_.get(), allocate);
        reading_ = state != progress::end_of_file;
        if (state != progress::complete)
            return state != progress::broken;

        const blob_attr container = reader_.container();
        received_message message{.header = reader_.header(),
                                 .container{std::move(arriving_), container.raw_length()},
                                 .attributes = ubus_attributes{container},
                                 .fd = reader_.take_fd()};
        host_.reading_ = this;
        host_.on_message(*this, message);
        host_.reading_ = nullptr;
        if (reader_.drained())
            break;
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

    // The client that is being read gets its replies at once, as a listing needs to see how far its socket takes it.
    // What its message caused for others goes out before that, so that a sender that has heard back may rely on the
    // others having been sent their part: an event before the status of its sending, say.
    if (first && host_.reading_ && host_.reading_ != this) {
        host_.deferred_.push_back(*this);
        return;
    }
    if (host_.reading_ == this)
        flush_deferred();
    if (first)
        flush();
    if (first && backlogged())
        update_watcher();
}

void client::flush_deferred() {
    while (client* receiver = host_.deferred_.pop_front()) {
        receiver->flush();
        if (receiver->backlogged())
            receiver->update_watcher();
    }
}

bool client::has_room_for(const outgoing_message& message) const {
    return backlog_bytes_ + message.size() <= max_backlog_bytes && (!message.fd || queued_fds_ < max_queued_fds);
}

// Writes the queue in as few writes as it can. A message with a descriptor goes in a write of its own, which begins
// with it, since a receiver gives the descriptor to the message whose first byte came with it.
void client::flush() {
    constexpr size_t pieces_per_message = std::tuple_size_v<ubus_message_pieces>;
    while (!queue_.empty()) {
        std::array<iovec, messages_per_write * pieces_per_message> unwritten{};
        size_t count = 0;
        size_t skipped = written_;
        size_t taken = 0;
        for (const outgoing_message& message : queue_) {
            if (taken == messages_per_write || (taken > 0 && message.fd))
                break;
            for (const byte_view piece : message.pieces()) {
                const size_t skip = std::min(skipped, piece.size());
                skipped -= skip;
                if (skip < piece.size())
                    unwritten[count++] = {const_cast<uint8_t*>(piece.data()) + skip, piece.size() - skip};
            }
            ++taken;
            if (message.fd)
                break;
        }

        const int fd = written_ == 0 ? queue_.front().fd.get() : -1;
        const auto sent = send_pieces_with_fd(socket_.get(), std::span{unwritten}.first(count), fd);
        if (sent) {
            consume(*sent);
        } else if (sent.error() == EAGAIN) {
            return;
        } else if (sent.error() == ETOOMANYREFS) {
            pop_message(); // too many descriptors are in flight, which need not be this client's fault
        } else {
            stop_output();
        }
    }
}

// Takes written bytes off the front of the queue.
void client::consume(size_t written) {
    while (written > 0) {
        const size_t rest = queue_.front().size() - written_;
        const size_t step = std::min(rest, written);
        written_ += step;
        backlog_bytes_ -= step;
        written -= step;
        if (written_ == queue_.front().size())
            pop_message();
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
