// Inside the library: what stands behind a ubus_connection. It is shared, so that it outlives a connection that one of
// its own callbacks destroys.
#pragma once

#include "bus/client/auto_subscriptions.h"
#include "bus/client/connection.h"
#include "bus/client/object_table.h"
#include "bus/client/receive_buffer.h"
#include "bus/client/request_table.h"
#include "bus/transport.h"

#include <list>
#include <memory>

namespace vx {

class ubus_link : public std::enable_shared_from_this<ubus_link>, pinned {
public:
    // For a scope, keeps the link alive and holds back incoming calls.
    class [[nodiscard]] hold : pinned {
    public:
        explicit hold(ubus_link& link);
        ~hold();

    private:
        std::shared_ptr<ubus_link> link_;
    };

    // For a scope, holds back the messages that carry no descriptor, to go out in one write when the last scope ends
    // or before anything waits for the socket. So the replies to a call wake the daemon once.
    class [[nodiscard]] batch : pinned {
    public:
        explicit batch(ubus_link& link);
        ~batch();

    private:
        std::shared_ptr<ubus_link> link_;
    };

    explicit ubus_link(ubus_connection& connection) : owner{&connection} {}

    [[nodiscard]] int fd() const { return socket_.get(); }
    [[nodiscard]] uint32_t local_id() const { return local_id_; }
    [[nodiscard]] bool is_channel() const { return local_id_ == ubus_channel_id; }

    ubus_status_code connect(zstring_view path);
    [[nodiscard]] bool become_channel(unique_fd socket, ubus_handler handler);
    void join_loop();
    void shut_down();

    // Returns when the whole message is out, or, inside a batch, held back.
    bool send(const ubus_message_header& header, const blob_buf& attributes, int fd = -1);
    // Sends what a batch holds back now.
    bool flush_batch();
    // Serves what has arrived.
    void serve();
    // Serves replies until `done`; false when the time is up first. The caller has a hold.
    [[nodiscard]] bool serve_until(function_ref<bool()> done, milliseconds timeout);

    ubus_connection* owner; // null once it is destroyed
    ubus_request_table requests{*this};
    ubus_object_table objects{*this};
    ubus_auto_subscriptions auto_subscriptions{*this};

    // Set once the program has asked for the access lists: a new daemon is asked again.
    bool acl_wanted = false;
    ubus_event_listener acl_listener;
    ubus_pending_request acl_query;

private:
    struct held_message {
        ubus_message_header header;
        owned_blob container;
        unique_fd fd;
    };

    bool read_hello();
    bool write(const ubus_message_pieces& pieces, int fd);
    void close_socket();
    void connection_lost();

    ubus_message_reader::progress read();
    bool receive();
    void dispatch(const ubus_message_header& header, blob_attr container, unique_fd fd);
    void dispatch_held();
    void serve_buffered_later();

    unique_fd socket_;
    uloop_fd watcher_{[this](unsigned) { serve(); }};
    uint32_t local_id_ = 0;

    // A message is served from its buffer while its callbacks receive others, so buffers are lent out.
    ubus_message_reader reader_;
    ubus_receive_buffer spare_buffer_;
    ubus_receive_buffer filling_buffer_;

    unsigned batches_ = 0;
    byte_vector batched_;

    unsigned holds_ = 0;
    std::list<held_message> held_;
    uloop_timeout held_timer_{bind<&ubus_link::dispatch_held>(this)};
    uloop_timeout buffered_timer_{bind<&ubus_link::serve>(this)};
};

// Listens for reloads of the access lists again, and asks for them, on a new connection.
void ubus_renew_acl(ubus_link& link);

// The attributes of a call or a notification.
[[nodiscard]] blob_buf ubus_call_attributes(uint32_t object, std::string_view method, blob_attr message);

} // namespace vx
