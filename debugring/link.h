// The library's own handle on a context: what it says to the collector, and what it does with the answers.
#pragma once

#include "debugring/context.h"
#include "debugring/wire.h"

#include <optional>

namespace vx {

class collector_link {
public:
    explicit collector_link(udebug_context& context) : context_{context} {}

    bool connect(zstring_view path);
    void keep_connected(zstring_view path);
    void join_loop();
    void handle_messages();
    void shut_down();

    // Local rings.
    void add_ring(udebug_buf& ring);
    void remove_ring(udebug_buf& ring);
    void notify(const udebug_buf& ring, uint32_t mask);

    // Remote rings.
    [[nodiscard]] std::optional<ring_memory> fetch_ring(uint32_t id);
    [[nodiscard]] std::map<uint32_t, udebug_remote_buf*>& remote_rings() const { return context_.remote_rings_; }
    // False when the collector did not answer.
    bool obtain_poll_handle();
    // Asks the ring's writer for one notification.
    void arm(const udebug_remote_buf& ring) const;

private:
    void try_to_connect();
    void disconnect();
    void lose_connection();

    bool send(const udebug_ctl_msg& message, const blob_buf& payload = blob_buf{0}, int fd = -1);
    std::optional<received_ctl_msg> receive(uloop_clock::time_point deadline);
    std::optional<received_ctl_msg> await_reply(udebug_ctl_type type);

    void announce(const udebug_buf& ring);
    void resubscribe();
    void deliver_notification(uint32_t id);

    udebug_context& context_;
};

} // namespace vx
