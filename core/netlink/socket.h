// Netlink sockets, over libnl (link `netlink`): one for requests that wait for the kernel's answer, and one that the
// event loop serves. Both hear the kernel only: what another process sends them is dropped. Failures are errno values.
#pragma once

#include "core/delegate.h"
#include "core/netlink/message.h"
#include "core/result.h"
#include "core/uloop.h"

#include <initializer_list>

struct nl_sock;

namespace vx {

using netlink_visitor = function_ref<void(netlink_view message)>;

class netlink_socket : pinned {
public:
    [[nodiscard]] sys_result<> open(int protocol);
    [[nodiscard]] int fd() const;

    // Makes the kernel apply the filters in a dump request (an address's index, a route's RTA_OIF), and refuse a
    // request with a short header or with fields that it would ignore.
    void check_requests_strictly();

    // Sends the message and waits for its acknowledgement, or for the end of a dump. `on_reply` gets what comes before
    // that, and must not make a request on this socket.
    sys_result<> request(netlink_message message, netlink_visitor on_reply = {});

    // Sends without waiting, and returns the sequence number.
    sys_result<uint32_t> send(netlink_message message);

    // Sees each message that is sent or received.
    delegate<void(byte_view message)> on_traffic;

private:
    friend class netlink_event_socket;

    static void release(nl_sock* socket);
    sys_result<> receive(function_ref<void(byte_view datagram)> on_datagram);
    void for_each_message(byte_view datagram, netlink_visitor visit) const;

    c_ptr<nl_sock, release> socket_;
};

// Receives notifications. When the kernel had to drop some, the receive buffer doubles; any other error takes the
// socket out of the loop, and is reported to on_failure. The callbacks must not destroy the socket.
class netlink_event_socket : pinned {
public:
    // `groups` are numbers such as RTNLGRP_LINK, not a mask.
    [[nodiscard]] sys_result<> open(int protocol, std::initializer_list<int> groups, int buffer_size);

    // For on_traffic, and for sending a dump request whose answers are to arrive like notifications.
    [[nodiscard]] netlink_socket& socket() { return socket_; }
    [[nodiscard]] int buffer_size() const { return buffer_size_; }

    delegate<void(netlink_view message)> on_message;
    // In place of on_message, for a protocol without netlink's framing: uevents.
    delegate<void(byte_view datagram)> on_datagram;
    // Notifications were lost. Called when the older ones have been delivered, so what is read now stays the latest.
    delegate<void()> on_overrun;
    // The socket has left the loop after an error that it cannot recover from (an errno value).
    delegate<void(int error)> on_failure;

private:
    void on_readable(unsigned events);
    void deliver(byte_view datagram);
    void resize_buffer(int size);

    netlink_socket socket_;
    uloop_fd watcher_{bind<&netlink_event_socket::on_readable>(this)};
    int buffer_size_ = 0;
    bool overrun_ = false;
};

} // namespace vx
