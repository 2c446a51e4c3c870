#include "bus/transport.h"

#include "core/fd_passing.h"

namespace vx {

ubus_header_bytes ubus_encode_header(const ubus_message_header& header) {
    ubus_header_bytes bytes{header.version, header.type};
    store(bytes, 2, header.seq);
    store(bytes, 4, header.peer);
    return bytes;
}

sys_result<size_t> ubus_write_some(int socket, const ubus_message_pieces& pieces, size_t offset, int fd) {
    const int accompanying = offset == 0 ? fd : -1;
    std::array<iovec, std::tuple_size_v<ubus_message_pieces>> unwritten{};
    size_t count = 0;
    for (const byte_view piece : pieces) {
        const size_t skipped = std::min(offset, piece.size());
        offset -= skipped;
        if (skipped < piece.size())
            unwritten[count++] = {const_cast<uint8_t*>(piece.data()) + skipped, piece.size() - skipped};
    }
    return send_pieces_with_fd(socket, std::span{unwritten}.first(count), accompanying);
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
        unique_fd stray;
        const auto count = receive_with_fd(socket, target.subspan(received_ - start), received_ == 0 ? fd_ : stray);
        if (!count)
            return count.error() == EAGAIN ? progress::waiting : progress::broken;
        if (*count == 0)
            return progress::end_of_file;
        received_ += *count;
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
