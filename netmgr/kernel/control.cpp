/*
 * Opens the daemon's sockets to the kernel and turns what arrives on them into callbacks. open()
 * binds the handlers, then opens the sockets; link messages go through link_state_of to on_link,
 * uevents through parse_net_uevent to on_hotplug, and an overrun of either event socket to
 * on_events_lost. Ioctls share one local datagram socket, and index_of uses that same socket to
 * screen a name before device_ioctl lets it reach a driver.
 */
#include "netmgr/kernel/control.h"

#include "core/files.h"

#include <linux/rtnetlink.h>
#include <sys/ioctl.h>

namespace vx::netmgr {
namespace {

constexpr int event_buffer_size = 65535;
constexpr int kernel_uevent_group = 1;

} // namespace

link_state link_state_of(netlink_view message) {
    const ifinfomsg link = message.header<ifinfomsg>().value_or(ifinfomsg{});
    // A deletion may still carry the flags the link had, so they count in RTM_NEWLINK only.
    const unsigned flags = message.type() == RTM_NEWLINK ? link.ifi_flags : 0;
    const auto attributes = message.attributes<ifinfomsg>();
    return {
        .ifindex = link.ifi_index,
        .master = attributes.get<int>(IFLA_MASTER).value_or(0),
        .up = (flags & IFF_UP) != 0,
        .carrier = (flags & IFF_LOWER_UP) != 0,
        .running = (flags & IFF_RUNNING) != 0,
        .mtu = attributes.get<uint32_t>(IFLA_MTU).value_or(0),
    };
}

// "action@path", then "NAME=value" fields, each ended by a NUL.
std::optional<net_uevent> parse_net_uevent(std::string_view datagram) {
    // "move@/devices/virtual/net/lan1" followed by "DEVPATH_OLD=/devices/virtual/net/eth5",
    // "SUBSYSTEM=net" and "INTERFACE=lan1" gives name lan1, former_name eth5 and added true. The
    // names are views into datagram and last no longer than it does.
    const auto fields = split(datagram, '\0');
    const auto [action, path] = split_once(fields.front(), '@');
    if (!path || (action != "add" && action != "move" && action != "remove"))
        return std::nullopt;

    net_uevent event{.name = {}, .added = action != "remove"};
    bool is_net = false;
    for (std::string_view field : std::span{fields}.subspan(1)) {
        if (consume_prefix(field, "SUBSYSTEM="))
            is_net = field == "net";
        else if (consume_prefix(field, "INTERFACE="))
            event.name = field;
        else if (action == "move" && consume_prefix(field, "DEVPATH_OLD="))
            event.former_name = base_name(field);
    }
    // Judged after the loop, so the order of the fields does not matter.
    return is_net && !event.name.empty() ? std::optional{event} : std::nullopt;
}

sys_result<> system_control::open() {
    // Bound before the sockets open, so that no message finds its handler unset. A failure below
    // returns at once and leaves those opened so far open.
    requests_.on_traffic = bind<&system_control::record>(this);
    routing_events_.socket().on_traffic = bind<&system_control::record>(this);
    routing_events_.on_message = bind<&system_control::on_routing_event>(this);
    routing_events_.on_overrun = bind<&system_control::on_overrun>(this);
    uevents_.on_datagram = bind<&system_control::on_uevent>(this);
    uevents_.on_overrun = bind<&system_control::on_overrun>(this);

    ioctl_socket_.reset(socket(AF_LOCAL, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!ioctl_socket_)
        return last_error();
    if (const auto opened = requests_.open(NETLINK_ROUTE); !opened)
        return opened;
    requests_.check_requests_strictly();
    if (const auto opened = routing_events_.open(NETLINK_ROUTE, {RTNLGRP_LINK}, event_buffer_size); !opened)
        return opened;
    return uevents_.open(NETLINK_KOBJECT_UEVENT, {kernel_uevent_group}, event_buffer_size);
}

// Binding a socket looks the name up as SIOCGIFINDEX does, but never asks for a module.
int system_control::index_of(std::string_view ifname) {
    const int fd = ioctl_socket_.get();
    int index = 0;
    socklen_t size = sizeof(index);
    // An interface name has at most 15 characters, as IFNAMSIZ counts the ending NUL. An empty one
    // would undo the binding rather than look anything up.
    if (ifname.empty() || ifname.size() >= IFNAMSIZ)
        return 0;
    if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, ifname.data(), static_cast<socklen_t>(ifname.size())) == 0 &&
        getsockopt(fd, SOL_SOCKET, SO_BINDTOIFINDEX, &index, &size) == 0)
        return index;

    ifreq request{};
    // ENODEV is a definite answer. After another failure, such as a kernel without one of these
    // options, SIOCGIFINDEX is asked, even though it may load a module.
    return errno != ENODEV && driver_ioctl(SIOCGIFINDEX, ifname, request) ? request.ifr_ifindex : 0;
}

sys_result<> system_control::device_ioctl(unsigned long command, std::string_view ifname, ifreq& request) {
    if (index_of(ifname) == 0)
        return std::unexpected{ENODEV};
    return driver_ioctl(command, ifname, request);
}

sys_result<> system_control::driver_ioctl(unsigned long command, std::string_view ifname, ifreq& request) {
    if (ifname.size() >= sizeof(request.ifr_name))
        return std::unexpected{ENODEV};
    // copy() returns the length, which is where the NUL goes; the check above keeps room for it.
    request.ifr_name[ifname.copy(request.ifr_name, ifname.size())] = '\0';
    if (ioctl(ioctl_socket_.get(), command, &request) < 0)
        return last_error();
    return {};
}

sys_result<> system_control::device_ioctl_data(unsigned long command, std::string_view ifname, void* data) {
    ifreq request{};
    request.ifr_data = data;
    return device_ioctl(command, ifname, request);
}

void system_control::record(byte_view message) const {
    if (on_traffic)
        on_traffic(message);
}

void system_control::on_routing_event(netlink_view message) const {
    if (message.type() != RTM_NEWLINK && message.type() != RTM_DELLINK)
        return;
    // A bridge reports on its ports with the same messages, in a family of its own.
    const auto link = message.header<ifinfomsg>();
    const auto name = message.attributes<ifinfomsg>().string(IFLA_IFNAME);
    if (link && link->ifi_family == AF_UNSPEC && name && on_link)
        on_link(*name, link_state_of(message));
}

void system_control::on_uevent(byte_view datagram) const {
    const auto event = parse_net_uevent(text_of(datagram));
    if (!event || !on_hotplug)
        return;
    // A rename is told as two events: eth5 to lan1 calls with eth5 gone, then with lan1 added.
    if (!event->former_name.empty())
        on_hotplug(event->former_name, false);
    on_hotplug(event->name, event->added);
}

void system_control::on_overrun() const {
    if (on_events_lost)
        on_events_lost();
}

} // namespace vx::netmgr
