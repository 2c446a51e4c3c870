#include "bus/client/link.h"

#include "core/deadline.h"
#include "core/files.h"
#include "core/usock.h"

#include <sys/socket.h>

namespace vx {
namespace {

using progress = ubus_message_reader::progress;

// So that a busy bus leaves the program's other descriptors their turn.
constexpr unsigned messages_per_wakeup = 64;
// What a batch holds back at most; a longer message is not worth its copy.
constexpr size_t batch_limit = 4096;

void wait_for_socket(int socket, short events) {
    pollfd descriptor{.fd = socket, .events = events};
    poll(&descriptor, 1, -1);
}

} // namespace

ubus_link::hold::hold(ubus_link& link) : link_{link.shared_from_this()} {
    ++link_->holds_;
}

ubus_link::hold::~hold() {
    if (--link_->holds_ > 0 || link_->held_.empty())
        return;
    if (!link_->watcher_.registered())
        link_->dispatch_held();
    else if (!link_->held_timer_.pending())
        uloop_timeout_set(link_->held_timer_, 1ms);
}

ubus_link::batch::batch(ubus_link& link) : link_{link.shared_from_this()} {
    ++link_->batches_;
}

ubus_link::batch::~batch() {
    if (--link_->batches_ == 0)
        (void)link_->flush_batch();
}

// --- Opening and closing ---

ubus_status_code ubus_link::connect(zstring_view path) {
    const hold busy{*this};
    close_socket();
    held_.clear();
    objects.forget_ids();
    requests.fail_all(UBUS_STATUS_CONNECTION_FAILED);

    auto socket = usock(usock_unix, path.empty() ? ubus_default_socket : path);
    if (!socket || !owner)
        return UBUS_STATUS_CONNECTION_FAILED;
    socket_ = std::move(*socket);
    if (!read_hello() || !set_nonblocking(fd())) {
        close_socket();
        return UBUS_STATUS_UNKNOWN_ERROR;
    }

    objects.add_all_again();
    auto_subscriptions.renew();
    ubus_renew_acl(*this);
    return UBUS_STATUS_OK;
}

bool ubus_link::read_hello() {
    if (read() != progress::complete)
        return false;
    spare_buffer_ = std::exchange(filling_buffer_, {});

    const ubus_message_header& hello = reader_.header();
    if (hello.version != 0 || hello.type != UBUS_MSG_HELLO || hello.peer <= ubus_channel_id)
        return false;
    local_id_ = hello.peer;
    return true;
}

bool ubus_link::become_channel(unique_fd socket, ubus_handler handler) {
    shut_down();
    if (!set_nonblocking(socket.get()) || !set_close_on_exec(socket.get()))
        return false;
    socket_ = std::move(socket);
    local_id_ = ubus_channel_id;
    objects.channel_handler = handler;
    return true;
}

void ubus_link::join_loop() {
    if (!socket_ || uloop_init() != 0)
        return;
    watcher_.fd = fd();
    uloop_fd_add(watcher_, ULOOP_READ | ULOOP_BLOCKING | ULOOP_ERROR_CALLBACK);
}

void ubus_link::shut_down() {
    close_socket();
    uloop_timeout_cancel(held_timer_);
    uloop_timeout_cancel(buffered_timer_);
    held_.clear();
    requests.abort_all();
    objects.release_all();
    spare_buffer_ = {};
    local_id_ = 0;
}

void ubus_link::close_socket() {
    if (watcher_.registered())
        uloop_fd_delete(watcher_);
    socket_.reset();
    batched_.clear();
    reader_ = {};
    filling_buffer_ = {};
}

void ubus_link::connection_lost() {
    // Calls that came before the end are still served, and their handlers may deal with the loss first.
    const uint32_t lost_id = local_id_;
    dispatch_held();
    if (!socket_ || local_id_ != lost_id)
        return;
    const bool was_in_loop = watcher_.registered();
    close_socket();
    requests.fail_all(UBUS_STATUS_CONNECTION_FAILED);

    if (owner && owner->on_lost)
        owner->on_lost();
    else if (owner && was_in_loop)
        uloop_end();
}

// --- Sending ---

bool ubus_link::send(const ubus_message_header& header, const blob_buf& attributes, int fd) {
    const byte_view container = attributes.bytes();
    if (!socket_ || attributes.overflowed() || !ubus_valid_length(container.size()))
        return false;

    const ubus_header_bytes header_bytes = ubus_encode_header(header);
    if (batches_ > 0 && fd < 0 && batched_.size() + header_bytes.size() + container.size() <= batch_limit) {
        batched_.insert(batched_.end(), header_bytes.begin(), header_bytes.end());
        batched_.insert(batched_.end(), container.begin(), container.end());
        return true;
    }
    return flush_batch() && write({header_bytes, container}, fd);
}

bool ubus_link::flush_batch() {
    if (batched_.empty())
        return true;
    const bool written = write({batched_}, -1);
    batched_.clear();
    return written;
}

bool ubus_link::write(const ubus_message_pieces& pieces, int fd) {
    size_t size = 0;
    for (const byte_view piece : pieces)
        size += piece.size();
    for (size_t offset = 0; offset < size;) {
        const auto written = ubus_write_some(socket_.get(), pieces, offset, fd);
        if (written) {
            offset += *written;
        } else if (written.error() == EAGAIN) {
            wait_for_socket(socket_.get(), POLLOUT);
        } else {
            // Unless only the passed descriptor is at fault, have the next read report the loss.
            if (offset > 0 || (written.error() != EBADF && written.error() != ETOOMANYREFS))
                shutdown(socket_.get(), SHUT_RDWR);
            return false;
        }
    }
    return true;
}

blob_buf ubus_call_attributes(uint32_t object, std::string_view method, blob_attr message) {
    blob_buf attributes;
    blob_put_u32(attributes, UBUS_ATTR_OBJID, object);
    blob_put_string(attributes, UBUS_ATTR_METHOD, method);
    blob_put(attributes, UBUS_ATTR_DATA, blobmsg_data(message));
    return attributes;
}

// --- Receiving ---

void ubus_link::serve() {
    const auto alive = shared_from_this();
    dispatch_held();
    // Whole messages that have been read already are served even past the limit: the socket would not report them.
    for (unsigned count = 0; count < messages_per_wakeup || reader_.buffered(); ++count) {
        if (!receive() || uloop_cancelling())
            break;
    }
    dispatch_held();
    serve_buffered_later();
}

// What the loop's end has left unread is served when it runs again.
void ubus_link::serve_buffered_later() {
    if (reader_.buffered() && watcher_.registered() && !buffered_timer_.pending())
        uloop_timeout_set(buffered_timer_, 0ms);
}

bool ubus_link::serve_until(function_ref<bool()> done, milliseconds timeout) {
    const bool limited = timeout != ubus_forever;
    const auto deadline = limited ? uloop_clock::now() + timeout : uloop_clock::time_point{};
    (void)flush_batch();

    bool in_time = true;
    for (bool more_may_follow = reader_.buffered(); !done(); more_may_follow = receive()) {
        if (limited && uloop_clock::now() >= deadline) {
            in_time = false;
            break;
        }
        if (more_may_follow)
            continue;
        if (limited)
            (void)poll_until(fd(), POLLIN, deadline);
        else
            wait_for_socket(fd(), POLLIN);
    }
    // What came with the awaited reply is dealt with now: the socket would not report it to a poll loop.
    while (reader_.buffered())
        receive();
    return in_time;
}

progress ubus_link::read() {
    return reader_.read(fd(), [this](size_t length) {
        filling_buffer_ = std::exchange(spare_buffer_, {});
        return filling_buffer_.fit(length);
    });
}

// Serves one message, if a whole one is there; false when no other can be there yet.
bool ubus_link::receive() {
    const progress state = socket_ ? read() : progress::waiting;
    if (state == progress::end_of_file || state == progress::broken)
        connection_lost();
    if (state != progress::complete)
        return false;

    ubus_receive_buffer buffer = std::exchange(filling_buffer_, {});
    const ubus_message_header header = reader_.header();
    const blob_attr container = reader_.container();
    unique_fd fd = reader_.take_fd();
    if (ubus_validate_hdr(header, container.raw_length()))
        dispatch(header, container, std::move(fd));
    spare_buffer_ = std::move(buffer);
    return !reader_.drained();
}

void ubus_link::dispatch(const ubus_message_header& header, blob_attr container, unique_fd fd) {
    const bool must_wait = holds_ > 0 || !held_.empty();
    const hold busy{*this};

    switch (header.type) {
    case UBUS_MSG_STATUS:
        requests.deliver_status(header, container, std::move(fd));
        break;
    case UBUS_MSG_DATA:
        requests.deliver_data(header, container);
        break;
    case UBUS_MSG_INVOKE:
    case UBUS_MSG_UNSUBSCRIBE:
    case UBUS_MSG_NOTIFY:
        if (must_wait)
            held_.push_back({header, owned_blob{container}, std::move(fd)});
        else
            objects.deliver(header, container, std::move(fd));
        break;
    case UBUS_MSG_MONITOR:
        if (!is_channel() && owner->on_monitor)
            owner->on_monitor(header.seq, container);
        break;
    default:
        break;
    }
}

void ubus_link::dispatch_held() {
    if (holds_ > 0 || held_.empty())
        return;
    const hold busy{*this};
    while (!held_.empty()) {
        held_message message = std::move(held_.front());
        held_.pop_front();
        objects.deliver(message.header, message.container, std::move(message.fd));
    }
}

} // namespace vx
