/*
 * Passes one udebug_ctl_msg at a time over a non-blocking socket, perhaps with a descriptor. Both
 * directions loop over the bytes still to go and, on EAGAIN, poll under one deadline for all of
 * them, so a trickle of progress cannot stretch the wait.
 */
#include "debugring/wire.h"

#include "core/deadline.h"
#include "core/fd_passing.h"

namespace vx {

sys_result<> send_ctl_msg(int socket, const udebug_ctl_msg& message, const blob_buf& payload, int fd) {
    byte_writer whole;
    whole.object(message).bytes(payload.bytes());

    const auto deadline = uloop_clock::now() + collector_patience;
    for (byte_view rest = whole.view(); !rest.empty();) {
        if (const auto sent = send_with_fd(socket, rest, fd)) {
            rest = rest.subspan(*sent);
            // The descriptor travels with the first part sent. After a short write the rest must
            // go without it, or the peer would be passed it again.
            fd = -1;
        } else if (sent.error() != EAGAIN) {
            return std::unexpected{sent.error()};
        } else if (poll_until(socket, POLLOUT, deadline) <= 0) {
            return std::unexpected{ETIMEDOUT};
        }
    }
    return {};
}

sys_result<received_ctl_msg> receive_ctl_msg(int socket, uloop_clock::time_point deadline) {
    if (poll_until(socket, POLLIN, deadline) == 0)
        return std::unexpected{EAGAIN};

    std::array<uint8_t, sizeof(udebug_ctl_msg)> bytes;
    unique_fd fd;
    // The caller's deadline covers only the wait for a message to begin; the bytes then get a time
    // of their own.
    const auto rest_deadline = uloop_clock::now() + collector_patience;
    for (byte_span missing = bytes; !missing.empty();) {
        if (const auto count = receive_with_fd(socket, missing, fd)) {
            if (*count == 0)
                return std::unexpected{ECONNRESET};
            missing = missing.subspan(*count);
        } else if (count.error() != EAGAIN) {
            return std::unexpected{count.error()};
        } else if (poll_until(socket, POLLIN, rest_deadline) <= 0) {
            return std::unexpected{ETIMEDOUT};
        }
    }
    return received_ctl_msg{std::bit_cast<udebug_ctl_msg>(bytes), std::move(fd)};
}

} // namespace vx
