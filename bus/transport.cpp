#include "bus/transport.h"

#include <sys/socket.h>

namespace vx {
namespace {

struct alignas(cmsghdr) descriptor_room {
    std::array<uint8_t, CMSG_SPACE(sizeof(int))> bytes{};
};

void attach_descriptor(msghdr& message, descriptor_room& room, int fd) {
    message.msg_control = room.bytes.data();
    message.msg_controllen = room.bytes.size();
    cmsghdr* control = CMSG_FIRSTHDR(&message);
    control->cmsg_level = SOL_SOCKET;
    control->cmsg_type = SCM_RIGHTS;
    control->cmsg_len = CMSG_LEN(sizeof(fd));
    std::memcpy(CMSG_DATA(control), &fd, sizeof(fd));
}

// Keeps the first descriptor of a message. The kernel closes those for which it is given no room.
ssize_t receive_with_descriptor(int socket, byte_span target, unique_fd& kept) {
    descriptor_room room;
    iovec vector{target.data(), target.size()};
    msghdr message{.msg_iov = &vector, .msg_iovlen = 1};
    message.msg_control = room.bytes.data();
    message.msg_controllen = CMSG_LEN(sizeof(int)); // the padding would hold a second one

    const ssize_t count = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    const cmsghdr* control = count > 0 ? CMSG_FIRSTHDR(&message) : nullptr;
    if (control && control->cmsg_level == SOL_SOCKET && control->cmsg_type == SCM_RIGHTS) {
        unique_fd received{byte_reader{{CMSG_DATA(control), sizeof(int)}}.object<int>()};
        if (!kept)
            kept = std::move(received);
    }
    return count;
}

} // namespace

ubus_header_bytes ubus_encode_header(const ubus_message_header& header) {
    ubus_header_bytes bytes{header.version, header.type};
    store(bytes, 2, header.seq);
    store(bytes, 4, header.peer);
    return bytes;
}

sys_result<size_t> ubus_write_some(int socket, const ubus_message_pieces& pieces, size_t offset, int fd) {
    std::array<iovec, std::tuple_size_v<ubus_message_pieces>> vectors{};
    msghdr message{.msg_iov = vectors.data()};
    descriptor_room room;
    if (fd >= 0 && offset == 0)
        attach_descriptor(message, room, fd);

    for (const byte_view piece : pieces) {
        const size_t skipped = std::min(offset, piece.size());
        offset -= skipped;
        if (skipped < piece.size())
            vectors[message.msg_iovlen++] = {const_cast<uint8_t*>(piece.data()) + skipped, piece.size() - skipped};
    }

    const ssize_t count = retry_on_eintr([&] { return sendmsg(socket, &message, MSG_NOSIGNAL); });
    if (count < 0)
        return last_error();
    return count;
}

ubus_message_reader::progress ubus_message_reader::read(int socket, allocator allocate) {
    if (received_ < prefix_.size()) {
        if (const progress state = fill(socket, prefix_, 0); state != progress::complete)
            return state;
        if (!begin_container(allocate))
            return progress::broken;
    }
    const progress state = fill(socket, container_, ubus_header_size);
    if (state == progress::complete)
        received_ = 0;
    return state;
}

// `target` takes the bytes of the message from `start` on.
ubus_message_reader::progress ubus_message_reader::fill(int socket, byte_span target, size_t start) {
    while (received_ < start + target.size()) {
        const byte_span rest = target.subspan(received_ - start);
        const ssize_t count = retry_on_eintr([&] {
            return start == 0 ? receive_with_descriptor(socket, rest, fd_) : recv(socket, rest.data(), rest.size(), 0);
        });
        if (count == 0)
            return progress::end_of_file;
        if (count < 0)
            return errno == EAGAIN ? progress::waiting : progress::broken;
        received_ += count;
    }
    return progress::complete;
}

bool ubus_message_reader::begin_container(allocator allocate) {
    byte_reader prefix{prefix_};
    header_.version = prefix.u8();
    header_.type = static_cast<ubus_message_type>(prefix.u8());
    header_.seq = prefix.u16();
    header_.peer = prefix.u32();
    const uint32_t container_header = prefix.u32();

    const size_t length = container_header & blob_max_length;
    if (!ubus_valid_length(length)) {
        received_ = 0;
        return false;
    }
    container_ = allocate(length);
    store(container_, 0, container_header);
    return true;
}

} // namespace vx
