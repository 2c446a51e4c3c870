/*
 * Sends and receives data with at most one descriptor beside it, carried in an SCM_RIGHTS control
 * message. The single-buffer functions wrap their buffer in one iovec and call the ones that take
 * pieces.
 */
#include "core/fd_passing.h"

#include <sys/socket.h>

namespace vx {
namespace {

// The header points into the object itself, so a copy would still refer to the first one's memory.
struct fd_message {
    alignas(cmsghdr) std::array<uint8_t, CMSG_SPACE(sizeof(int))> control{};
    iovec data;
    // Without the padding, into which the kernel would put a second descriptor.
    msghdr header{
        .msg_iov = &data, .msg_iovlen = 1, .msg_control = control.data(), .msg_controllen = CMSG_LEN(sizeof(int))};
};

} // namespace

sys_result<size_t> send_with_fd(int socket, byte_view data, int fd) {
    // An iovec has no const form, but sendmsg only reads the bytes.
    iovec whole{const_cast<uint8_t*>(data.data()), data.size()};
    return send_pieces_with_fd(socket, {&whole, 1}, fd);
}

sys_result<size_t> send_pieces_with_fd(int socket, std::span<iovec> pieces, int fd) {
    fd_message message{};
    message.header.msg_iov = pieces.data();
    message.header.msg_iovlen = pieces.size();
    if (fd >= 0) {
        const cmsghdr rights{.cmsg_len = CMSG_LEN(sizeof(fd)), .cmsg_level = SOL_SOCKET, .cmsg_type = SCM_RIGHTS};
        std::ranges::copy(object_bytes(rights), message.control.begin());
        // CMSG_LEN(0) is the offset of the payload, just behind the control header and its
        // alignment.
        store(message.control, CMSG_LEN(0), fd, std::endian::native);
    } else {
        message.header.msg_controllen = 0;
    }

    // With MSG_NOSIGNAL a closed peer gives the error EPIPE instead of raising SIGPIPE.
    const ssize_t sent = retry_on_eintr([&] { return sendmsg(socket, &message.header, MSG_NOSIGNAL); });
    if (sent < 0)
        return last_error();
    return static_cast<size_t>(sent);
}

sys_result<size_t> receive_with_fd(int socket, byte_span buffer, unique_fd& fd) {
    iovec whole{buffer.data(), buffer.size()};
    return receive_pieces_with_fd(socket, {&whole, 1}, fd);
}

sys_result<size_t> receive_pieces_with_fd(int socket, std::span<iovec> pieces, unique_fd& fd) {
    fd_message message{};
    message.header.msg_iov = pieces.data();
    message.header.msg_iovlen = pieces.size();
    const ssize_t received = retry_on_eintr([&] { return recvmsg(socket, &message.header, MSG_CMSG_CLOEXEC); });
    if (received < 0)
        return last_error();

    // The control bytes began as zeros, so when no descriptor came, the test below does not match
    // and fd keeps what it held.
    byte_reader control{message.control};
    const auto rights = control.object<cmsghdr>();
    if (rights.cmsg_level == SOL_SOCKET && rights.cmsg_type == SCM_RIGHTS && rights.cmsg_len == CMSG_LEN(sizeof(int)))
        fd.reset(control.number<int>(std::endian::native));
    return static_cast<size_t>(received);
}

} // namespace vx
