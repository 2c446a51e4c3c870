// Waiting for descriptors outside the event loop, for a bounded time that signals neither cut short nor stretch.
#pragma once

#include "core/export.h"
#include "core/uloop.h"

#include <poll.h>
#include <span>

namespace vx {

// Like poll: the number of ready descriptors, 0 when the deadline has passed, or -1.
[[nodiscard]] VX_EXPORT int poll_until(std::span<pollfd> descriptors, uloop_clock::time_point deadline);

// The same for one descriptor and POLLIN or POLLOUT.
[[nodiscard]] inline int poll_until(int fd, short events, uloop_clock::time_point deadline) {
    pollfd descriptor{.fd = fd, .events = events};
    return poll_until({&descriptor, 1}, deadline);
}

} // namespace vx
