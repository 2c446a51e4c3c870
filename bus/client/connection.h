// A connection to the bus daemon, or a channel: a direct link to one other program that carries calls and nothing else.
//
// While a handler runs or a call is being waited for, incoming calls, events and notifications are held back. So no
// handler ever runs inside another, and a program cannot wait for a call to one of its own objects.
#pragma once

#include "bus/client/incoming.h"
#include "bus/protocol.h"
#include "core/delegate.h"
#include "core/export.h"
#include "core/owner.h"
#include "core/result.h"
#include "core/uloop.h"
#include "core/unique_fd.h"

#include <memory>
#include <string>

namespace vx {

class ubus_link;

class VX_EXPORT ubus_connection : pinned {
public:
    ubus_connection();
    ~ubus_connection();

    [[nodiscard]] bool connected() const { return fd() >= 0; }
    // For a program with a poll loop of its own, which then calls ubus_handle_event. Changes with a reconnect.
    [[nodiscard]] int fd() const;
    [[nodiscard]] uint32_t local_id() const;
    [[nodiscard]] bool is_channel() const { return local_id() == ubus_channel_id; }

    // The library's side of the connection.
    [[nodiscard]] ubus_link& link() const { return *link_; }

    // The other end has gone: the socket is closed and all requests have failed. Without this callback, a connection
    // that was in the event loop ends the loop.
    delegate<void()> on_lost;
    // A copy of other clients' traffic, in records with a ubus_monitor_attribute_id.
    delegate<void(uint32_t seq, blob_attr copy)> on_monitor;

private:
    std::shared_ptr<ubus_link> link_;
};

// An empty path is the default socket. These give null, respectively -1, when the daemon cannot be reached.
[[nodiscard]] VX_EXPORT std::unique_ptr<ubus_connection> ubus_connect(zstring_view path = {});
[[nodiscard]] VX_EXPORT int ubus_connect_ctx(ubus_connection& bus, zstring_view path = {});

// Connects anew, adds the connection's objects again and renews automatic subscriptions. Other subscriptions, event
// patterns and ubus_add_uloop are for the caller to renew. Returns a status, or -1 on a channel.
[[nodiscard]] VX_EXPORT int ubus_reconnect(ubus_connection& bus, zstring_view path = {});

// Has the event loop serve the connection.
VX_EXPORT void ubus_add_uloop(ubus_connection& bus);
// Serves what has arrived, without waiting.
VX_EXPORT void ubus_handle_event(ubus_connection& bus);

// Closes the socket and lets go of all objects and requests; no callback runs. The destructor does the same.
VX_EXPORT void ubus_shutdown(ubus_connection& bus);

inline void ubus_free(std::unique_ptr<ubus_connection>& bus) {
    bus.reset();
}

// --- Channels ---
// `handler` receives every call, whatever its object id. What needs the daemon gives UBUS_STATUS_INVALID_ARGUMENT.

// Makes `channel` one end of a new socket pair, and returns the other.
[[nodiscard]] VX_EXPORT sys_result<unique_fd> ubus_channel_create(ubus_connection& channel, ubus_handler handler);
// Returns 0 or -1.
[[nodiscard]] VX_EXPORT int ubus_channel_connect(ubus_connection& channel, unique_fd socket, ubus_handler handler);

// --- Staying connected ---

// A connection in the event loop that tries once a second to get, and to get back, to the daemon. It needs `on_lost`
// for itself. `on_connected` is called the first time only, since objects come back by themselves.
class VX_EXPORT ubus_auto_connection : public ubus_connection {
public:
    explicit ubus_auto_connection(delegate<void()> connected = {}) : on_connected{connected} {}

    std::string path;
    delegate<void()> on_connected;

private:
    friend void ubus_auto_connect(ubus_auto_connection& bus);
    void connect();
    void reconnect();

    uloop_timeout retry_timer_;
};

VX_EXPORT void ubus_auto_connect(ubus_auto_connection& bus);

} // namespace vx
