#include "debugring/link.h"

#include "core/blobmsg.h"
#include "core/usock.h"
#include "debugring/reader.h"

#include <limits>

namespace vx {
namespace {

constexpr milliseconds first_reconnect_delay = 1ms;
constexpr milliseconds reconnect_interval = 1000ms;

blob_buf description_of(const udebug_buf_info& info) {
    blob_buf description{0};
    blobmsg_add_string(description, "name", info.name);
    {
        const auto flags = blobmsg_array(description, "flags");
        for (const udebug_buf_flag& flag : info.flags) {
            const auto pair = blobmsg_array(description);
            blobmsg_add_string(description, {}, flag.name);
            blobmsg_add_u64(description, {}, flag.mask);
        }
    }
    return description;
}

} // namespace

// --- The connection ---

bool collector_link::connect(zstring_view path) {
    disconnect();
    // Without blocking, or a collector whose backlog is full would hold us.
    context_.socket_ = usock(usock_unix | usock_nonblocking, path).value_or(unique_fd{});
    for (const udebug_buf& ring : context_.local_rings_)
        announce(ring);
    resubscribe();
    return context_.connected();
}

void collector_link::keep_connected(zstring_view path) {
    context_.reconnect_path_ = std::string{path};
    context_.reconnect_timer_.cb = [&context = context_] { collector_link{context}.try_to_connect(); };
    if (!context_.connected())
        try_to_connect();
}

void collector_link::try_to_connect() {
    if (connect(*context_.reconnect_path_))
        join_loop();
    else
        uloop_timeout_set(context_.reconnect_timer_, reconnect_interval);
}

void collector_link::join_loop() {
    if (!context_.connected())
        return;
    context_.watcher_.fd = context_.socket_.get();
    context_.watcher_.cb = [&context = context_](unsigned) { collector_link{context}.handle_messages(); };
    uloop_fd_add(context_.watcher_, ULOOP_READ | ULOOP_ERROR_CALLBACK);
    uloop_timeout_cancel(context_.reconnect_timer_);
}

void collector_link::disconnect() {
    uloop_fd_delete(context_.watcher_);
    context_.socket_.reset();
    context_.poll_handle_.reset();
}

void collector_link::lose_connection() {
    disconnect();
    if (context_.reconnect_path_)
        uloop_timeout_set(context_.reconnect_timer_, first_reconnect_delay);
}

void collector_link::shut_down() {
    context_.reconnect_path_.reset();
    disconnect();
    uloop_timeout_cancel(context_.reconnect_timer_);
    while (udebug_buf* ring = context_.local_rings_.first())
        udebug_buf_free(*ring);
    while (!remote_rings().empty())
        udebug_remote_buf_unmap(*remote_rings().begin()->second);
}

// --- Messages ---

bool collector_link::send(const udebug_ctl_msg& message, const blob_buf& payload, int fd) {
    if (context_.connected() && !send_ctl_msg(context_.socket_.get(), message, payload, fd))
        lose_connection();
    return context_.connected();
}

// Returns a notification too, after delivering it.
std::optional<received_ctl_msg> collector_link::receive(uloop_clock::time_point deadline) {
    if (!context_.connected())
        return std::nullopt;
    auto received = receive_ctl_msg(context_.socket_.get(), deadline);
    if (!received) {
        if (received.error() != EAGAIN)
            lose_connection();
        return std::nullopt;
    }
    if (received->message.type == udebug_ctl_type::notify)
        deliver_notification(received->message.id);
    return std::move(*received);
}

// Both loops watch the time, so that a collector that never stops talking cannot keep us in them.

std::optional<received_ctl_msg> collector_link::await_reply(udebug_ctl_type type) {
    const auto deadline = uloop_clock::now() + collector_patience;
    while (auto received = receive(deadline)) {
        if (received->message.type == type)
            return received;
        if (uloop_clock::now() > deadline)
            break;
    }
    return std::nullopt;
}

void collector_link::handle_messages() {
    const auto start = uloop_clock::now();
    while (receive(start) && uloop_clock::now() - start < collector_patience) {
    }
}

// --- Local rings ---

void collector_link::add_ring(udebug_buf& ring) {
    context_.local_rings_.push_back(ring);
    ring.context = &context_;
    ring.id = context_.next_id_++;
    announce(ring);
}

void collector_link::announce(const udebug_buf& ring) {
    const udebug_ctl_msg message{
        .type = udebug_ctl_type::add_ring,
        .id = ring.id,
        .ring_size = ring.memory.ring_size(),
        .data_size = ring.memory.data_size(),
    };
    if (context_.connected() && send(message, description_of(ring.info), ring.memory.fd()))
        await_reply(message.type);
}

void collector_link::remove_ring(udebug_buf& ring) {
    ring.unlink();
    if (send({.type = udebug_ctl_type::remove_ring, .id = ring.id}))
        await_reply(udebug_ctl_type::remove_ring);
}

void collector_link::notify(const udebug_buf& ring, uint32_t mask) {
    send({.type = udebug_ctl_type::notify, .id = ring.id, .ring_size = mask});
}

// --- Remote rings ---

std::optional<ring_memory> collector_link::fetch_ring(uint32_t id) {
    send({.type = udebug_ctl_type::get_ring, .id = id});
    auto reply = await_reply(udebug_ctl_type::get_ring);
    if (!reply)
        return std::nullopt;
    auto memory = ring_memory::attach(std::move(reply->fd), reply->message.ring_size, reply->message.data_size);
    return memory ? std::optional{std::move(*memory)} : std::nullopt;
}

bool collector_link::obtain_poll_handle() {
    if (context_.poll_handle_ || !context_.connected())
        return true;
    send({.type = udebug_ctl_type::get_poll_handle});
    const auto reply = await_reply(udebug_ctl_type::get_poll_handle);
    if (reply && reply->message.id < std::numeric_limits<uint32_t>::digits)
        context_.poll_handle_ = reply->message.id;
    return reply.has_value();
}

void collector_link::arm(const udebug_remote_buf& ring) const {
    if (ring.polled && context_.poll_handle_)
        ring.memory.header().notify_mask |= 1U << *context_.poll_handle_;
}

void collector_link::resubscribe() {
    if (std::ranges::any_of(remote_rings(), [](const auto& entry) { return entry.second->polled; }))
        obtain_poll_handle();
    for (const auto& [id, ring] : remote_rings())
        arm(*ring);
}

void collector_link::deliver_notification(uint32_t id) {
    udebug_remote_buf* ring = udebug_remote_buf_get(context_, id);
    if (!ring || !ring->polled || !context_.notify_cb)
        return;
    arm(*ring);
    context_.notify_cb(*ring);
}

} // namespace vx
