// A process's connection to the collector, the outside service that gathers debug rings and hands them to readers.
//
// The collector is optional. Rings work without it, and are announced whenever it appears. One that is stuck holds the
// caller up for a second at a time, never for good.
#pragma once

#include "core/delegate.h"
#include "core/export.h"
#include "core/list.h"
#include "core/text.h"
#include "core/uloop.h"
#include "core/unique_fd.h"
#include "debugring/ring.h"

#include <map>
#include <optional>
#include <string>

namespace vx {

class udebug_remote_buf;

inline constexpr zstring_view udebug_default_socket = "/var/run/udebug.sock";

// Rings and their context may be destroyed in either order.
class VX_EXPORT udebug_context {
public:
    udebug_context();
    ~udebug_context();

    [[nodiscard]] bool connected() const { return static_cast<bool>(socket_); }

    // A remote ring that is being polled has new entries.
    delegate<void(udebug_remote_buf&)> notify_cb;

private:
    friend class collector_link;

    intrusive_list<udebug_buf> local_rings_;
    std::map<uint32_t, udebug_remote_buf*> remote_rings_;
    uint32_t next_id_ = 0;

    unique_fd socket_;
    uloop_fd watcher_;
    std::optional<unsigned> poll_handle_;       // our bit in the notify masks of remote rings
    std::optional<std::string> reconnect_path_; // set while connecting automatically
    uloop_timeout reconnect_timer_;
};

// Disconnects for good, switches the local rings off and unmaps the remote ones.
VX_EXPORT void udebug_free(udebug_context& context);

// A new context is ready as it is; this starts a used one afresh.
inline void udebug_init(udebug_context& context) {
    udebug_free(context);
}

// Connects once, and announces the local rings. Returns 0 or -1.
VX_EXPORT int udebug_connect(udebug_context& context, zstring_view path = udebug_default_socket);
// Connects now, joins the event loop, and from then on tries every second while there is no connection.
VX_EXPORT void udebug_auto_connect(udebug_context& context, zstring_view path = udebug_default_socket);

// After udebug_connect: lets the event loop handle the collector's messages, or handles those that are there now.
VX_EXPORT void udebug_add_uloop(udebug_context& context);
VX_EXPORT void udebug_poll(udebug_context& context);

// Registers a ring until it is switched off. Returns 0, or -1 when it is off already.
VX_EXPORT int udebug_buf_add(udebug_context& context, udebug_buf& ring, const udebug_buf_info& info);

} // namespace vx
