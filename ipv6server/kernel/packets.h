// Receiving and sending the daemon's datagrams: with the interface that they came in on or are to leave by.
#pragma once

#include "core/address.h"
#include "core/delegate.h"
#include "core/unique_fd.h"

#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>

namespace vx::dorozo {

struct received_packet {
    byte_view data;
    sockaddr_in6 from{};
    int ifindex = 0;
    ip_address destination;
};

// Reads every datagram that is waiting. One whose hop limit was reported and is not 255 is dropped when
// `need_hop_limit_255`, for neighbour discovery.
void dorozo_receive_packets(int fd, bool need_hop_limit_255, function_ref<void(const received_packet& packet)> handle);

// Sends one datagram out of the interface; a link-scope destination gets the interface as its scope.
bool dorozo_send(int fd, const sockaddr_in6& destination, byte_view data, int ifindex, std::string_view ifname,
                 const std::optional<ip_address>& source = std::nullopt);

// An IPv6 socket that only the interface's traffic reaches; none when that fails, which is logged.
[[nodiscard]] unique_fd open_interface_socket(int type, int protocol, const std::string& ifname);

// Sets an integer socket option. A failure is logged, as `what` and the error.
bool set_socket_option(int fd, int level, int name, int value, const char* what);

[[nodiscard]] sockaddr_in6 socket_address(const ip_address& address, uint16_t port, int scope = 0);

} // namespace vx::dorozo
