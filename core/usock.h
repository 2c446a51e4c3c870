// Opening client and server sockets by name.
#pragma once

#include "core/export.h"
#include "core/result.h"
#include "core/text.h"
#include "core/unique_fd.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/socket.h>

namespace vx {

// The bits of a socket's type. With none, it is a blocking stream client that is closed on exec.
inline constexpr unsigned usock_stream = 0x0000;
inline constexpr unsigned usock_datagram = 0x0001;
inline constexpr unsigned usock_server = 0x0100; // bind, and for a stream listen
inline constexpr unsigned usock_keep_on_exec = 0x0200;
inline constexpr unsigned usock_nonblocking = 0x0400; // a client may come back still connecting
inline constexpr unsigned usock_numeric = 0x0800;     // no name lookup
inline constexpr unsigned usock_ipv6_only = 0x2000;
inline constexpr unsigned usock_ipv4_only = 0x4000;
inline constexpr unsigned usock_unix = 0x8000; // the host is a path

// An empty host is every local address for a server. A name that does not resolve gives EHOSTUNREACH.
[[nodiscard]] VX_EXPORT sys_result<unique_fd> usock(unsigned type, zstring_view host, zstring_view service = {});

// With a positive timeout a client races the host's first IPv6 and IPv4 addresses, IPv6 with a head start of 300 ms,
// and comes back connected. `chosen`, unless null, receives the address that was connected or bound to.
[[nodiscard]] VX_EXPORT sys_result<unique_fd> usock_inet_timeout(unsigned type, zstring_view host, zstring_view service,
                                                                 sockaddr_storage* chosen,
                                                                 std::chrono::milliseconds timeout);

// A port number as a service name; nothing above 65535.
[[nodiscard]] VX_EXPORT std::optional<std::string> usock_port(unsigned port);

// Waits for a non-blocking connect: 0 when it is established, -ETIMEDOUT when the time has passed, else an errno.
[[nodiscard]] VX_EXPORT int usock_wait_ready(int fd, std::chrono::milliseconds timeout);

} // namespace vx
