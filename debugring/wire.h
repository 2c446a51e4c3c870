// The messages on the collector's socket: 16 bytes in the machine's byte order, perhaps with a descriptor. A client's
// message is always followed by one record, which may be empty; the collector's never is.
#pragma once

#include "core/blob.h"
#include "core/result.h"
#include "core/uloop.h"
#include "core/unique_fd.h"

#include <cstdint>

namespace vx {

// The longest that the collector can keep us waiting for one thing.
inline constexpr milliseconds collector_patience = 1000ms;

enum class udebug_ctl_type : uint8_t { add_ring, remove_ring, notify, get_poll_handle, get_ring };

struct udebug_ctl_msg {
    udebug_ctl_type type{};
    std::array<uint8_t, 3> padding{};
    uint32_t id = 0;        // a ring's, or the poll handle
    uint32_t ring_size = 0; // or the mask of a notification
    uint32_t data_size = 0;
};

static_assert(sizeof(udebug_ctl_msg) == 16);

struct received_ctl_msg {
    udebug_ctl_msg message;
    unique_fd fd;
};

// The socket is non-blocking. After a failure it may hold half a message, and is of no further use.
[[nodiscard]] sys_result<> send_ctl_msg(int socket, const udebug_ctl_msg& message, const blob_buf& payload, int fd);

// The same holds here, except for EAGAIN: no message had begun by the deadline.
[[nodiscard]] sys_result<received_ctl_msg> receive_ctl_msg(int socket, uloop_clock::time_point deadline);

} // namespace vx
