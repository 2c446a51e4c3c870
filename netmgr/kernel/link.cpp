#include "netmgr/kernel/link.h"

#include "core/files.h"
#include "netmgr/kernel/bridge.h"
#include "netmgr/kernel/ip.h"
#include "netmgr/kernel/sysfs.h"
#include "netmgr/log.h"

#include <linux/if_arp.h>
#include <linux/sockios.h>

namespace vx::netmgr {
namespace {

netlink_message link_message(uint16_t type, int ifindex, uint16_t flags = 0) {
    ifinfomsg header{};
    header.ifi_index = ifindex;
    return {type, flags, header};
}

} // namespace

bool is_valid_ifname(std::string_view name) {
    return !name.empty() && name.size() <= max_ifname_length && name != "." && name != ".." &&
           name.find_first_of("/:") == name.npos && name.find_first_of(whitespace) == name.npos;
}

int system_if_resolve(system_control& kernel, std::string_view ifname) {
    return kernel.index_of(ifname);
}

link_state system_if_state(system_control& kernel, zstring_view ifname) {
    netlink_message request = link_message(RTM_GETLINK, 0);
    request.put_string(IFLA_IFNAME, ifname);
    link_state state;
    kernel.request(std::move(request), [&](netlink_view reply) { state = link_state_of(reply); });
    return state;
}

std::optional<mac_address> system_if_mac(system_control& kernel, std::string_view ifname) {
    ifreq request{};
    if (!kernel.device_ioctl(SIOCGIFHWADDR, ifname, request) || request.ifr_hwaddr.sa_family != ARPHRD_ETHER)
        return std::nullopt;
    return byte_reader{object_bytes(request.ifr_hwaddr.sa_data)}.object<mac_address>();
}

bool system_if_is_wireless(std::string_view ifname) {
    return path_exists(sysfs_path(ifname, "phy80211"));
}

sys_result<> system_if_set_flag(system_control& kernel, std::string_view ifname, unsigned flag, bool on) {
    ifreq request{};
    if (const auto read = kernel.device_ioctl(SIOCGIFFLAGS, ifname, request); !read)
        return read;
    const auto flags = static_cast<uint16_t>(request.ifr_flags);
    request.ifr_flags = static_cast<short>(on ? flags | flag : flags & ~flag);
    return kernel.device_ioctl(SIOCSIFFLAGS, ifname, request);
}

sys_result<> system_if_up(system_control& kernel, zstring_view ifname) {
    ZUVIDI_TRACE(SYSTEM, "system_if_up(%s)", ifname.c_str());
    return system_if_set_flag(kernel, ifname, IFF_UP, true);
}

sys_result<> system_if_down(system_control& kernel, zstring_view ifname) {
    ZUVIDI_TRACE(SYSTEM, "system_if_down(%s)", ifname.c_str());
    return system_if_set_flag(kernel, ifname, IFF_UP, false);
}

sys_result<> system_if_set_master(system_control& kernel, int ifindex, int master) {
    netlink_message request = link_message(RTM_SETLINK, ifindex);
    request.put_u32(IFLA_MASTER, static_cast<uint32_t>(master));
    return kernel.request(std::move(request));
}

sys_result<> system_link_netns_move(system_control& kernel, int ifindex, int netns_fd, zstring_view new_name) {
    // Without an index the kernel would take the new name for that of the device to move.
    if (ifindex == 0)
        return std::unexpected{ENODEV};

    netlink_message request = link_message(RTM_NEWLINK, ifindex);
    if (!new_name.empty())
        request.put_string(IFLA_IFNAME, new_name);
    request.put_u32(IFLA_NET_NS_FD, static_cast<uint32_t>(netns_fd));
    return kernel.request(std::move(request));
}

void system_if_clear_state(system_control& kernel, zstring_view ifname, int ifindex) {
    system_if_down(kernel, ifname);

    if (path_exists(sysfs_path(ifname, "bridge"))) {
        ZUVIDI_TRACE(SYSTEM, "Delete existing bridge named '%s'", ifname.c_str());
        system_bridge_delbr(kernel, ifname);
        return;
    }
    if (const auto link = read_link(sysfs_path(ifname, "brport/bridge"))) {
        const std::string bridge{base_name(*link)};
        ZUVIDI_TRACE(SYSTEM, "Remove device '%s' from bridge '%s'", ifname.c_str(), bridge.c_str());
        system_bridge_delif(kernel, bridge, ifname);
    }
    system_if_clear_entries(kernel, ifname, ifindex);
    write_number_setting(sysctl_path("ipv6/conf", ifname, "disable_ipv6"), 0);
}

netlink_message new_link_message(const new_link& link, function_ref<void(netlink_message&)> put_data) {
    netlink_message request = link_message(RTM_NEWLINK, 0, NLM_F_CREATE | NLM_F_EXCL);
    request.put_string(IFLA_IFNAME, link.name);
    if (link.lower != 0)
        request.put_u32(IFLA_LINK, static_cast<uint32_t>(link.lower));
    if (link.mac)
        request.put_bytes(IFLA_ADDRESS, link.mac->bytes);
    if (link.mtu)
        request.put_u32(IFLA_MTU, *link.mtu);
    {
        const auto info = request.nest(IFLA_LINKINFO);
        request.put_string(IFLA_INFO_KIND, link.kind);
        const auto data = request.nest(IFLA_INFO_DATA);
        put_data(request);
    }
    return request;
}

sys_result<> system_link_del(system_control& kernel, zstring_view ifname) {
    netlink_message request = link_message(RTM_DELLINK, 0);
    request.put_string(IFLA_IFNAME, ifname);
    return kernel.request(std::move(request));
}

netlink_message conduit_message(int ifindex, int conduit) {
    netlink_message request = link_message(RTM_NEWLINK, ifindex);
    {
        const auto info = request.nest(IFLA_LINKINFO);
        request.put_string(IFLA_INFO_KIND, "dsa");
        const auto data = request.nest(IFLA_INFO_DATA);
        request.put_u32(IFLA_DSA_CONDUIT, static_cast<uint32_t>(conduit));
    }
    return request;
}

} // namespace vx::netmgr
