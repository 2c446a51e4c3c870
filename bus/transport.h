// Moving messages over a stream socket, for the library and the daemon alike. Nothing here waits.
#pragma once

#include "bus/protocol.h"
#include "core/delegate.h"
#include "core/export.h"
#include "core/result.h"
#include "core/unique_fd.h"

#include <memory>

namespace vx {

using ubus_header_bytes = std::array<uint8_t, ubus_header_size>;

[[nodiscard]] VX_EXPORT ubus_header_bytes ubus_encode_header(const ubus_message_header& header);

// A message in up to three pieces, so that its data need not be copied to be sent.
using ubus_message_pieces = std::array<byte_view, 3>;

// Writes what the socket takes of a message from `offset` on, and returns the count. `fd` (-1: none) goes with the
// first byte.
[[nodiscard]] VX_EXPORT sys_result<size_t> ubus_write_some(int socket, const ubus_message_pieces& pieces, size_t offset,
                                                           int fd);

// Collects one message after the other, in however many steps they arrive. A read takes as much as the socket holds,
// up to a few pages, and a message that is longer is read into its own memory with no more read ahead. The kernel
// ends a read with the bytes that a descriptor came with, and a sender passes one with the first byte of its message:
// so a descriptor belongs to the last message that begins in the read that brought it. One that came with no first
// byte is closed.
class VX_EXPORT ubus_message_reader {
public:
    enum class progress : uint8_t {
        complete,
        waiting,
        end_of_file,
        broken, // an error, or a length that leaves no way to find the next message
    };

    static constexpr size_t read_ahead = 4096;

    // Asked once for each message, for memory that stays in place until the message is complete.
    using allocator = function_ref<byte_span(size_t container_length)>;

    [[nodiscard]] progress read(int socket, allocator allocate);

    // These describe the message that has just been completed.
    [[nodiscard]] const ubus_message_header& header() const { return header_; }
    [[nodiscard]] blob_attr container() const { return blob_attr::from_bytes(container_); }
    [[nodiscard]] unique_fd take_fd() { return std::move(fd_); }

    // Whether nothing is buffered, and the last read emptied the socket: it took less than there was room for, and
    // brought no descriptor, with which the kernel may end a read early. A caller whose watcher is level triggered
    // then waits for it, where another read would only find nothing.
    [[nodiscard]] bool drained() const { return emptied_ && begin_ == end_ && !collecting_; }
    // Whether a whole message waits in what has been read already, which no watcher of the socket would report.
    [[nodiscard]] bool buffered() const;

private:
    [[nodiscard]] bool begin_message(allocator allocate);
    progress read_ahead_of(int socket);
    progress read_rest(int socket);

    std::unique_ptr<uint8_t[]> ahead_; // of `read_ahead` bytes, once the first read needs them
    size_t begin_ = 0;                 // the unparsed bytes of `ahead_`
    size_t end_ = 0;
    size_t last_read_begin_ = 0; // where the bytes of the last read begin in `ahead_`
    unique_fd last_fd_;          // that came with them, for the last message that begins there
    bool fd_decided_ = false;    // `fd_` is that of the message whose first bytes are all that `ahead_` holds
    bool emptied_ = false;

    bool collecting_ = false; // the rest of the message goes straight into `container_`
    size_t received_ = 0;     // of the whole message
    ubus_message_header header_;
    byte_span container_;
    unique_fd fd_;
};

} // namespace vx
