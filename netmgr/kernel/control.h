// The daemon's channels to the kernel. The rest of this folder is functions over them that take plain values and keep
// no state; each request is answered before the function returns, and nothing is retried.
#pragma once

#include "core/netlink/socket.h"
#include "core/unique_fd.h"

#include <linux/if.h>
#include <optional>
#include <string>

namespace vx::netmgr {

// What the kernel says about a network device.
struct link_state {
    int ifindex = 0;
    int master = 0; // the index of its bridge, bond or VRF
    bool up = false;
    bool carrier = false;
    bool running = false; // up with carrier, and the kernel has started to use the link
    uint32_t mtu = 0;     // of the link; 0 when not said
};

// The state in an RTM_NEWLINK or RTM_DELLINK message; a deleted link is down.
[[nodiscard]] link_state link_state_of(netlink_view message);

// A network device came, went, or got another name.
struct net_uevent {
    std::string_view name;
    bool added = false;
    std::string_view former_name{};
};

// Nothing for any other uevent.
[[nodiscard]] std::optional<net_uevent> parse_net_uevent(std::string_view datagram);

class system_control : pinned {
public:
    // Needs the event loop. The callbacks may be set before or after.
    [[nodiscard]] sys_result<> open();

    sys_result<> request(netlink_message message, netlink_visitor on_reply = {}) {
        return requests_.request(std::move(message), on_reply);
    }

    // 0 when there is no such device.
    [[nodiscard]] int index_of(std::string_view ifname);

    // An ioctl that names an unknown device makes the kernel run modprobe, twice, and wait for it. This one is for
    // where that is wanted, or no name is given.
    sys_result<> driver_ioctl(unsigned long command, std::string_view ifname, ifreq& request);
    // These answer ENODEV instead.
    sys_result<> device_ioctl(unsigned long command, std::string_view ifname, ifreq& request);
    sys_result<> device_ioctl_data(unsigned long command, std::string_view ifname, void* data);

    // Sees each routing message that is sent or received.
    delegate<void(byte_view message)> on_traffic;

    // These three belong to the device registry. After lost events, any device may have changed.
    delegate<void(std::string_view ifname, const link_state& state)> on_link;
    delegate<void(std::string_view ifname, bool added)> on_hotplug;
    delegate<void()> on_events_lost;

private:
    void record(byte_view message) const;
    void on_routing_event(netlink_view message) const;
    void on_uevent(byte_view datagram) const;
    void on_overrun() const;

    unique_fd ioctl_socket_;
    netlink_socket requests_;
    netlink_event_socket routing_events_;
    netlink_event_socket uevents_;
};

} // namespace vx::netmgr
