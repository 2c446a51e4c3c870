// Descriptors that travel with the bytes on a Unix socket. Both calls retry after a signal, and may move fewer bytes
// than were asked for.
#pragma once

#include "core/bytes.h"
#include "core/export.h"
#include "core/result.h"
#include "core/unique_fd.h"

#include <sys/uio.h>

namespace vx {

// Sends a duplicate of `fd` (-1: none) with the first byte. A peer that has gone raises no SIGPIPE.
[[nodiscard]] VX_EXPORT sys_result<size_t> send_with_fd(int socket, byte_view data, int fd);
// The same for data that lies in several pieces.
[[nodiscard]] VX_EXPORT sys_result<size_t> send_pieces_with_fd(int socket, std::span<iovec> pieces, int fd);

// Returns 0 when the peer has closed. A descriptor that comes along replaces `fd`, and is closed on exec.
[[nodiscard]] VX_EXPORT sys_result<size_t> receive_with_fd(int socket, byte_span buffer, unique_fd& fd);
// The same into several pieces, filled in turn.
[[nodiscard]] VX_EXPORT sys_result<size_t> receive_pieces_with_fd(int socket, std::span<iovec> pieces, unique_fd& fd);

} // namespace vx
