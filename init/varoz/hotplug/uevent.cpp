/*
 * Receives the kernel's uevent datagrams from a netlink socket and passes each on as a table of
 * strings. open() binds the socket and puts it into the event loop; from then on every wakeup runs
 * receive(), which takes one datagram, checks who sent it and gives parse_uevent()'s table to the
 * owner's callback.
 */
#include "init/varoz/hotplug/uevent.h"

#include "init/varoz/log.h"

#include <array>
#include <linux/netlink.h>
#include <sys/socket.h>

namespace vx::init {
namespace {

constexpr int receive_buffer_size = 512 * 1024;
constexpr size_t max_event_size = 4095;
constexpr uint32_t all_groups = UINT32_MAX;
constexpr uint32_t kernel_port = 0;

} // namespace

// Pieces without "=" or with an empty name are dropped, so a leading "add@/devices/x" vanishes
// while "ACTION=add" becomes the member ACTION with the text "add".
blob_buf parse_uevent(std::string_view datagram) {
    blob_buf event;
    for (const std::string_view line : split(datagram, '\0')) {
        if (const auto [name, value] = split_once(line, '='); value && !name.empty())
            blobmsg_add_string(event, name, *value);
    }
    return event;
}

bool uevent_socket::open() {
    socket_.reset(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT));
    if (!socket_) {
        ulog(LOG_ERR, "Failed to open hotplug socket: %m\n");
        return false;
    }
    const sockaddr_nl address{.nl_family = AF_NETLINK, .nl_groups = all_groups};
    if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        ulog(LOG_ERR, "Failed to bind hotplug socket: %m\n");
        return false;
    }
    // A refused size is only logged, because the socket still delivers events with its default
    // buffer.
    if (setsockopt(socket_.get(), SOL_SOCKET, SO_RCVBUFFORCE, &receive_buffer_size, sizeof receive_buffer_size) < 0)
        ulog(LOG_ERR, "Failed to resize receive buffer: %m\n");

    // An overflow is reported as an error, and the socket works on after it.
    watcher_.fd = socket_.get();
    return uloop_fd_add(watcher_, ULOOP_READ | ULOOP_ERROR_CALLBACK) == 0;
}

void uevent_socket::receive(unsigned /*events*/) {
    std::array<char, max_event_size> datagram;
    sockaddr_nl sender{};
    socklen_t sender_size = sizeof sender;
    const ssize_t length = recvfrom(socket_.get(), datagram.data(), datagram.size(), MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&sender), &sender_size);
    // The table is a temporary that dies when the callback returns, so a receiver must not keep
    // the attribute.
    if (length > 0 && sender.nl_pid == kernel_port)
        on_event_(parse_uevent({datagram.data(), static_cast<size_t>(length)}).head());
}

} // namespace vx::init
