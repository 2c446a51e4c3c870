// Moving messages over a stream socket, for the library and the daemon alike. Nothing here waits.
#pragma once

#include "bus/protocol.h"
#include "core/delegate.h"
#include "core/export.h"
#include "core/result.h"
#include "core/unique_fd.h"

namespace vx {

using ubus_header_bytes = std::array<uint8_t, ubus_header_size>;

[[nodiscard]] VX_EXPORT ubus_header_bytes ubus_encode_header(const ubus_message_header& header);

// A message in up to three pieces, so that its data need not be copied to be sent.
using ubus_message_pieces = std::array<byte_view, 3>;

// Writes what the socket takes of a message from `offset` on, and returns the count. `fd` (-1: none) goes with the
// first byte.
[[nodiscard]] VX_EXPORT sys_result<size_t> ubus_write_some(int socket, const ubus_message_pieces& pieces, size_t offset,
                                                           int fd);

// Collects one message after the other, in however many steps they arrive. It never reads ahead: that is what ties a
// passed descriptor to its message.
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

private:
    progress fill(int socket, byte_span target, size_t start);
    bool begin_container(allocator allocate);

    std::array<uint8_t, ubus_prefix_size> prefix_{};
    size_t received_ = 0; // of the whole message
    ubus_message_header header_;
    byte_span container_;
    unique_fd fd_;
};

} // namespace vx
