#include "bus/transport.h"

#include "core/fd_passing.h"

#include <cstring>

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
    for (;;) {
        if (collecting_)
            return read_rest(socket);
        if (end_ - begin_ >= ubus_prefix_size) {
            if (!begin_message(allocate))
                return progress::broken;
            if (!collecting_)
                return progress::complete;
        } else if (const progress state = read_ahead_of(socket); state != progress::complete) {
            return state;
        }
    }
}

bool ubus_message_reader::buffered() const {
    const size_t available = end_ - begin_;
    if (collecting_ || available < ubus_prefix_size)
        return false;
    byte_reader container_header{byte_view{ahead_.get() + begin_ + ubus_header_size, blob_header_size}};
    return ubus_header_size + (container_header.u32() & blob_max_length) <= available;
}

// Reads after the bytes that are kept, which are fewer than a message's prefix.
ubus_message_reader::progress ubus_message_reader::read_ahead_of(int socket) {
    const size_t kept = end_ - begin_;
    if (kept > 0 && last_fd_ && begin_ >= last_read_begin_) {
        fd_ = std::move(last_fd_);
        fd_decided_ = true;
    }
    last_fd_.reset();

    if (!ahead_)
        ahead_ = std::make_unique_for_overwrite<uint8_t[]>(read_ahead);
    std::memmove(ahead_.get(), ahead_.get() + begin_, kept);
    begin_ = 0;
    end_ = last_read_begin_ = kept;
    emptied_ = false;

    const byte_span space{ahead_.get() + kept, read_ahead - kept};
    const auto count = receive_with_fd(socket, space, last_fd_);
    if (!count)
        return count.error() == EAGAIN ? progress::waiting : progress::broken;
    if (*count == 0)
        return progress::end_of_file;
    end_ += *count;
    emptied_ = *count < space.size() && !last_fd_;
    return progress::complete;
}

// Takes the prefix at `begin_`, and as much of the rest as has been read.
bool ubus_message_reader::begin_message(allocator allocate) {
    const size_t start = begin_;
    byte_reader prefix{byte_view{ahead_.get() + start, ubus_prefix_size}};
    header_.version = prefix.u8();
    header_.type = static_cast<ubus_message_type>(prefix.u8());
    header_.seq = prefix.u16();
    header_.peer = prefix.u32();
    const size_t length = prefix.u32() & blob_max_length;
    if (!std::exchange(fd_decided_, false))
        fd_.reset();
    if (!ubus_valid_length(length)) {
        begin_ = end_;
        return false;
    }

    const size_t total = ubus_header_size + length;
    const size_t available = end_ - start;
    if (!fd_ && last_fd_ && start >= last_read_begin_ && total >= available)
        fd_ = std::move(last_fd_);
    container_ = allocate(length);
    received_ = std::min(total, available);
    std::memcpy(container_.data(), ahead_.get() + start + ubus_header_size, received_ - ubus_header_size);
    begin_ += received_;
    collecting_ = received_ < total;
    emptied_ = emptied_ && !collecting_;
    return true;
}

// Reads the rest of a long message into its own memory. Descriptors that come now are stray.
ubus_message_reader::progress ubus_message_reader::read_rest(int socket) {
    const size_t total = ubus_header_size + container_.size();
    while (received_ < total) {
        unique_fd stray;
        const auto count = receive_with_fd(socket, container_.subspan(received_ - ubus_header_size), stray);
        if (!count)
            return count.error() == EAGAIN ? progress::waiting : progress::broken;
        if (*count == 0)
            return progress::end_of_file;
        received_ += *count;
    }
    collecting_ = false;
    return progress::complete;
}

} // namespace vx
