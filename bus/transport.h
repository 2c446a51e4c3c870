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

// Collects one message after the other, in however many steps they arrive. A read never reaches past the next
// message's prefix: it takes the rest of one message and the prefix of the next, so that it brings the first byte of
// one message at most. A sender passes a descriptor with the write that carries the first byte of its message, and
// the kernel ends a read with the bytes that a descriptor came with: so a descriptor belongs to the message whose
// first byte came in the read that brought it, even where several messages share its write. One that came with no
// first byte is closed. (A write that begins inside another message's prefix would leave its descriptor to that
// message; ours begin each write that passes one with its message.)
class VX_EXPORT ubus_message_reader {
public:
    enum class progress : uint8_t {
        complete,
        waiting,
        end_of_file,
        broken, // an error, or a length that leaves no way to find the next message
    };

    // Asked once for each message, for memory that stays in place until the message is complete.
    using allocator = function_ref<byte_span(size_t container_length)>;

    [[nodiscard]] progress read(int socket, allocator allocate);

    // These describe the message that has just been completed.
    [[nodiscard]] const ubus_message_header& header() const { return header_; }
    [[nodiscard]] blob_attr container() const { return blob_attr::from_bytes(container_); }
    [[nodiscard]] unique_fd take_fd() { return std::move(fd_); }

    // Whether no message is under way, and the last read emptied the socket: it took less than there was room for,
    // and brought no descriptor, with which the kernel may end a read early. A caller whose watcher is level
    // triggered then waits for it, where another read would only find nothing.
    [[nodiscard]] bool drained() const { return emptied_ && !collecting_ && kept_ < ubus_prefix_size; }
    // Whether a whole message waits in what has been read already, which no watcher of the socket would report.
    [[nodiscard]] bool buffered() const;

private:
    [[nodiscard]] bool begin_message(allocator allocate);
    progress read_prefix(int socket);
    progress read_rest(int socket);

    std::array<uint8_t, ubus_prefix_size> prefix_{}; // of the next message
    size_t kept_ = 0;
    unique_fd prefix_fd_; // that came with its first byte
    bool emptied_ = false;

    bool collecting_ = false; // the rest of the message goes straight into `container_`
    size_t received_ = 0;     // of the whole message
    ubus_message_header header_;
    byte_span container_;
    unique_fd fd_;
};

} // namespace vx
