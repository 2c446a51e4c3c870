/*
 * Encodes message headers, writes messages in resumable steps, and reassembles incoming ones from
 * a stream. The reader alternates between two states: gathering a fixed-size prefix, then filling
 * the caller's container memory directly. begin_message moves from the first to the second, and
 * read_rest moves back, often with part of the next prefix already in hand. All progress lives in
 * members, so a call that reports waiting is resumed by calling read again.
 */
#include "bus/transport.h"

#include "core/fd_passing.h"

#include <algorithm>

namespace vx {

ubus_header_bytes ubus_encode_header(const ubus_message_header& header) {
    ubus_header_bytes bytes{header.version, header.type};
    store(bytes, 2, header.seq);
    store(bytes, 4, header.peer);
    return bytes;
}

sys_result<size_t> ubus_write_some(int socket, const ubus_message_pieces& pieces, size_t offset, int fd) {
    // A resumed write has a nonzero offset and leaves the descriptor out, so it is not sent twice.
    const int accompanying = offset == 0 ? fd : -1;
    std::array<iovec, std::tuple_size_v<ubus_message_pieces>> unwritten{};
    size_t count = 0;
    for (const byte_view piece : pieces) {
        // With pieces of 8, 4 and 100 bytes and an offset of 10, the first is skipped whole, the
        // second loses 2 bytes, and 2 and 100 bytes remain to send. Empty pieces drop out too.
        const size_t skipped = std::min(offset, piece.size());
        offset -= skipped;
        if (skipped < piece.size())
            unwritten[count++] = {const_cast<uint8_t*>(piece.data()) + skipped, piece.size() - skipped};
    }
    return send_pieces_with_fd(socket, std::span{unwritten}.first(count), accompanying);
}

ubus_message_reader::progress ubus_message_reader::read(int socket, allocator allocate) {
    for (;;) {
        if (collecting_)
            return read_rest(socket);
        if (kept_ == ubus_prefix_size) {
            if (!begin_message(allocate))
                return progress::broken;
            // A message that is no more than its prefix has nothing left to collect.
            if (!collecting_)
                return progress::complete;
        } else if (const progress state = read_prefix(socket); state != progress::complete) {
            // From read_prefix, complete only means that some bytes came; the loop then checks
            // whether the prefix is full.
            return state;
        }
    }
}

bool ubus_message_reader::buffered() const {
    if (collecting_ || kept_ < ubus_prefix_size)
        return false;
    byte_reader container_header{byte_view{prefix_}.subspan(ubus_header_size)};
    return (container_header.u32() & blob_max_length) <= blob_header_size;
}

ubus_message_reader::progress ubus_message_reader::read_prefix(int socket) {
    const byte_span space = byte_span{prefix_}.subspan(kept_);
    unique_fd fd;
    const auto count = receive_with_fd(socket, space, fd);
    if (!count)
        return count.error() == EAGAIN ? progress::waiting : progress::broken;
    if (*count == 0)
        return progress::end_of_file;
    emptied_ = *count < space.size() && !fd;
    // A descriptor that came with later bytes of the prefix stays in the local `fd` and is closed
    // on return.
    if (kept_ == 0)
        prefix_fd_ = std::move(fd);
    kept_ += *count;
    return progress::complete;
}

bool ubus_message_reader::begin_message(allocator allocate) {
    byte_reader prefix{byte_view{prefix_}};
    header_.version = prefix.u8();
    header_.type = static_cast<ubus_message_type>(prefix.u8());
    header_.seq = prefix.u16();
    header_.peer = prefix.u32();
    const size_t length = prefix.u32() & blob_max_length;
    // Replaces the previous message's descriptor, closing it if nobody took it.
    fd_ = std::move(prefix_fd_);
    kept_ = 0;
    if (!ubus_valid_length(length))
        return false;

    container_ = allocate(length);
    // The container's own header arrived as the tail of the prefix, so it is copied in. prefix_ is
    // then free to receive the next message's prefix.
    std::ranges::copy(byte_view{prefix_}.subspan(ubus_header_size), container_.begin());
    received_ = ubus_prefix_size;
    collecting_ = length > blob_header_size;
    return true;
}

// Reads the rest of a message into its own memory, and the next prefix with it.
ubus_message_reader::progress ubus_message_reader::read_rest(int socket) {
    const size_t total = ubus_header_size + container_.size();
    while (received_ < total) {
        const size_t rest = total - received_;
        // received_ also counts the message header, which container_ does not hold, hence the
        // subtraction.
        std::array<iovec, 2> pieces{iovec{container_.data() + (received_ - ubus_header_size), rest},
                                    iovec{prefix_.data(), prefix_.size()}};
        unique_fd fd;
        const auto count = receive_pieces_with_fd(socket, pieces, fd);
        if (!count)
            return count.error() == EAGAIN ? progress::waiting : progress::broken;
        if (*count == 0)
            return progress::end_of_file;
        emptied_ = *count < rest + prefix_.size() && !fd;
        // If 20 bytes were missing and 25 came, 20 complete this message and kept_ becomes 5, the
        // start of the next prefix.
        received_ += std::min(*count, rest);
        kept_ = *count - std::min(*count, rest);
        if (kept_ > 0)
            prefix_fd_ = std::move(fd);
    }
    collecting_ = false;
    return progress::complete;
}

} // namespace vx
