#include "ipv6server/kernel/packets.h"

#include "core/ipv6/wire.h"
#include "core/ulog.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sys/socket.h>

namespace vx::dorozo {
namespace {

constexpr size_t receive_buffer_size = 8192;

std::string describe(const sockaddr_in6& address) {
    return ip_address{address.sin6_addr}.to_string();
}

// A device that was deleted (a bridge being rebuilt, say) has no index, or its old one names nothing now.
bool device_gone(int ifindex) {
    char name[IF_NAMESIZE];
    return ifindex <= 0 || !if_indextoname(static_cast<unsigned>(ifindex), name);
}

} // namespace

unique_fd open_interface_socket(int type, int protocol, const std::string& ifname) {
    unique_fd fd{socket(AF_INET6, type | SOCK_CLOEXEC, protocol)};
    if (!fd) {
        ulog(LOG_ERR, "socket(AF_INET6): %m\n");
        return fd;
    }
    if (setsockopt(fd.get(), SOL_SOCKET, SO_BINDTODEVICE, ifname.c_str(), static_cast<socklen_t>(ifname.size())) < 0) {
        ulog(LOG_ERR, "setsockopt(SO_BINDTODEVICE): %m\n");
        fd.reset();
    }
    return fd;
}

bool set_socket_option(int fd, int level, int name, int value, const char* what) {
    if (setsockopt(fd, level, name, &value, sizeof(value)) == 0)
        return true;
    ulog(LOG_ERR, "%s: %m\n", what);
    return false;
}

sockaddr_in6 socket_address(const ip_address& address, uint16_t port, int scope) {
    sockaddr_in6 result{};
    result.sin6_family = AF_INET6;
    result.sin6_port = htons(port);
    result.sin6_addr = address.v6();
    result.sin6_scope_id = static_cast<uint32_t>(scope);
    return result;
}

void dorozo_receive_packets(int fd, bool need_hop_limit_255, function_ref<void(const received_packet& packet)> handle) {
    // An error that an earlier send left (an unreachable client, say) is taken off first: the socket stays in use.
    int error = 0;
    socklen_t size = sizeof(error);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error != 0) {
        errno = error;
        ulog(LOG_DEBUG, "Socket error: %m\n");
    }
    alignas(uint64_t) std::array<uint8_t, receive_buffer_size> buffer;
    alignas(cmsghdr) std::array<uint8_t, 256> control;
    for (;;) {
        received_packet packet;
        iovec io{buffer.data(), buffer.size()};
        msghdr header = datagram_header(packet.from, io, control);
        const ssize_t length = recvmsg(fd, &header, MSG_DONTWAIT);
        if (length < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        std::optional<int> hop_limit;
        for (cmsghdr* message = CMSG_FIRSTHDR(&header); message; message = CMSG_NXTHDR(&header, message)) {
            if (message->cmsg_level == IPPROTO_IPV6 && message->cmsg_type == IPV6_PKTINFO) {
                in6_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(message), sizeof(info));
                packet.destination = ip_address{info.ipi6_addr};
                packet.ifindex = static_cast<int>(info.ipi6_ifindex);
            } else if (message->cmsg_level == IPPROTO_IPV6 && message->cmsg_type == IPV6_HOPLIMIT) {
                int value = 0;
                std::memcpy(&value, CMSG_DATA(message), sizeof(value));
                hop_limit = value;
            }
        }
        if (need_hop_limit_255 && hop_limit && *hop_limit != 255)
            continue;
        char name[IF_NAMESIZE] = "?";
        if_indextoname(static_cast<unsigned>(packet.ifindex), name);
        ulog(LOG_DEBUG, "Received %zd Bytes from %s%%%s@%u\n", length, describe(packet.from).c_str(), name,
             ntohs(packet.from.sin6_port));
        packet.data = byte_view{buffer.data(), static_cast<size_t>(length)};
        handle(packet);
    }
}

bool dorozo_send(int fd, const sockaddr_in6& destination, byte_view data, int ifindex, std::string_view ifname,
                 const std::optional<ip_address>& source) {
    sockaddr_in6 target = destination;
    const ip_address address{destination.sin6_addr};
    const std::string name{ifname};
    if (device_gone(ifindex)) {
        ulog(LOG_DEBUG, "Not sending to %s%%%s@%u: the device is gone\n", address.to_string().c_str(), name.c_str(),
             ntohs(destination.sin6_port));
        return false;
    }
    if (address.is_link_local() || (address.is_multicast() && (address.bytes()[1] & 0x0f) <= 2))
        target.sin6_scope_id = static_cast<uint32_t>(ifindex);

    alignas(cmsghdr) std::array<uint8_t, CMSG_SPACE(sizeof(in6_pktinfo))> control{};
    iovec io{const_cast<uint8_t*>(data.data()), data.size()};
    msghdr header = datagram_header(target, io, control);
    cmsghdr* message = CMSG_FIRSTHDR(&header);
    message->cmsg_level = IPPROTO_IPV6;
    message->cmsg_type = IPV6_PKTINFO;
    message->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
    in6_pktinfo info{};
    info.ipi6_ifindex = static_cast<unsigned>(ifindex);
    if (source)
        info.ipi6_addr = source->v6();
    std::memcpy(CMSG_DATA(message), &info, sizeof(info));

    const ssize_t sent = sendmsg(fd, &header, MSG_DONTWAIT);
    if (sent < 0) {
        // The device may go between the look and the send.
        ulog(errno == ENODEV || errno == ENXIO ? LOG_DEBUG : LOG_ERR, "Failed to send to %s%%%s@%u (%m)\n",
             address.to_string().c_str(), name.c_str(), ntohs(destination.sin6_port));
        return false;
    }
    ulog(LOG_DEBUG, "Sent %zd bytes to %s%%%s@%u\n", sent, address.to_string().c_str(), name.c_str(),
         ntohs(destination.sin6_port));
    return true;
}

} // namespace vx::dorozo
