#include "netmgr/kernel/settings.h"

#include "core/files.h"
#include "netmgr/kernel/link.h"
#include "netmgr/kernel/sysfs.h"
#include "netmgr/log.h"

#include <linux/if_arp.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>

namespace vx::netmgr {
namespace {

struct target {
    system_control& kernel;
    zstring_view ifname;
};

// --- The places where the kernel keeps a setting. Each can get and set its value. ---

struct sysctl_file {
    const char* directory;
    const char* file;

    [[nodiscard]] std::optional<int64_t> get(target dev) const { return read_number_setting(path(dev)); }
    [[nodiscard]] sys_result<> set(target dev, int64_t value) const { return write_number_setting(path(dev), value); }
    [[nodiscard]] std::string path(target dev) const { return sysctl_path(directory, dev.ifname, file); }
};

struct ipv6_switch {
    static constexpr sysctl_file disabled{"ipv6/conf", "disable_ipv6"};

    static std::optional<bool> get(target dev) { return disabled.get(dev).transform(std::logical_not{}); }
    static sys_result<> set(target dev, bool on) { return disabled.set(dev, !on); }
};

// The kernel wants it switched on for "all" as well, and there it stays on while any device has it.
struct segment_routing {
    static constexpr sysctl_file enabled{"ipv6/conf", "seg6_enabled"};

    static std::optional<int64_t> get(target dev) { return enabled.get(dev); }
    static sys_result<> set(target dev, bool on) {
        const auto result = enabled.set(dev, on);
        const std::string for_all = enabled.path({dev.kernel, "all"});
        const auto has_it = [&](const std::string& path) { return path != for_all && read_number_setting(path) > 0; };
        write_number_setting(for_all, std::ranges::any_of(glob_paths(enabled.path({dev.kernel, "*"})), has_it));
        return result;
    }
};

// The MTU and the length of the queue, which share their place in the request.
struct ioctl_number {
    unsigned long get_command;
    unsigned long set_command;

    [[nodiscard]] std::optional<uint32_t> get(target dev) const {
        ifreq request{};
        if (!dev.kernel.device_ioctl(get_command, dev.ifname, request))
            return std::nullopt;
        return request.ifr_ifru.ifru_ivalue;
    }
    [[nodiscard]] sys_result<> set(target dev, uint32_t value) const {
        ifreq request{};
        request.ifr_ifru.ifru_ivalue = static_cast<int>(value);
        return dev.kernel.device_ioctl(set_command, dev.ifname, request);
    }
};

struct hardware_address {
    static std::optional<mac_address> get(target dev) { return system_if_mac(dev.kernel, dev.ifname); }
    static sys_result<> set(target dev, const mac_address& address) {
        ifreq request{};
        request.ifr_hwaddr.sa_family = ARPHRD_ETHER;
        std::ranges::copy(address.bytes, request.ifr_hwaddr.sa_data);
        return dev.kernel.device_ioctl(SIOCSIFHWADDR, dev.ifname, request);
    }
};

struct link_flag {
    unsigned flag;

    [[nodiscard]] std::optional<bool> get(target dev) const {
        ifreq request{};
        if (!dev.kernel.device_ioctl(SIOCGIFFLAGS, dev.ifname, request))
            return std::nullopt;
        return (static_cast<uint16_t>(request.ifr_flags) & flag) != 0;
    }
    [[nodiscard]] sys_result<> set(target dev, bool on) const {
        return system_if_set_flag(dev.kernel, dev.ifname, flag, on);
    }
};

struct driver_switch {
    ethtool_switch which;

    [[nodiscard]] std::optional<bool> get(target dev) const { return ethtool_get(dev.kernel, dev.ifname, which); }
    [[nodiscard]] sys_result<> set(target dev, bool on) const {
        const auto result = ethtool_set(dev.kernel, dev.ifname, which, on);
        if (!result && which == ethtool_switch::eee)
            zuvidi_log_message(L_WARNING, "cannot set eee %d for device %s\n", on, dev.ifname.c_str());
        return result;
    }
};

// A switch port's "iflink" is the index of its conduit.
struct switch_conduit {
    static std::optional<std::string> get(target dev) {
        ifreq request{};
        request.ifr_ifindex = static_cast<int>(read_number_setting(sysfs_path(dev.ifname, "iflink")).value_or(0));
        if (!read_file(sysfs_path(dev.ifname, "uevent")).value_or("").contains("DEVTYPE=dsa\n") ||
            !dev.kernel.driver_ioctl(SIOCGIFNAME, "", request))
            return std::nullopt;
        return request.ifr_name;
    }
    static sys_result<> set(target dev, const std::string& conduit) {
        const int index = system_if_resolve(dev.kernel, conduit);
        if (index == 0)
            return std::unexpected{ENODEV};
        return dev.kernel.request(conduit_message(system_if_resolve(dev.kernel, dev.ifname), index));
    }
};

// Calls `visit(field, place)` for each setting, in the order in which they are applied.
template <typename Visitor>
void for_each_setting(Visitor visit) {
    using s = device_settings;
    visit(&s::conduit, switch_conduit{});
    visit(&s::mtu, ioctl_number{SIOCGIFMTU, SIOCSIFMTU});
    visit(&s::mtu6, sysctl_file{"ipv6/conf", "mtu"});
    visit(&s::txqueuelen, ioctl_number{SIOCGIFTXQLEN, SIOCSIFTXQLEN});
    visit(&s::macaddr, hardware_address{});
    visit(&s::ipv6, ipv6_switch{});
    visit(&s::ip6segmentrouting, segment_routing{});
    visit(&s::promisc, link_flag{IFF_PROMISC});
    visit(&s::multicast, link_flag{IFF_MULTICAST});
    visit(&s::rpfilter, sysctl_file{"ipv4/conf", "rp_filter"});
    visit(&s::acceptlocal, sysctl_file{"ipv4/conf", "accept_local"});
    visit(&s::igmpversion, sysctl_file{"ipv4/conf", "force_igmp_version"});
    visit(&s::mldversion, sysctl_file{"ipv6/conf", "force_mld_version"});
    visit(&s::neigh4reachabletime, sysctl_file{"ipv4/neigh", "base_reachable_time_ms"});
    visit(&s::neigh6reachabletime, sysctl_file{"ipv6/neigh", "base_reachable_time_ms"});
    visit(&s::neigh4gcstaletime, sysctl_file{"ipv4/neigh", "gc_stale_time"});
    visit(&s::neigh6gcstaletime, sysctl_file{"ipv6/neigh", "gc_stale_time"});
    visit(&s::neigh4locktime, sysctl_file{"ipv4/neigh", "locktime"});
    visit(&s::dadtransmits, sysctl_file{"ipv6/conf", "dad_transmits"});
    visit(&s::sendredirects, sysctl_file{"ipv4/conf", "send_redirects"});
    visit(&s::drop_v4_unicast_in_l2_multicast, sysctl_file{"ipv4/conf", "drop_unicast_in_l2_multicast"});
    visit(&s::drop_v6_unicast_in_l2_multicast, sysctl_file{"ipv6/conf", "drop_unicast_in_l2_multicast"});
    visit(&s::drop_gratuitous_arp, sysctl_file{"ipv4/conf", "drop_gratuitous_arp"});
    visit(&s::drop_unsolicited_na, sysctl_file{"ipv6/conf", "drop_unsolicited_na"});
    visit(&s::arp_accept, sysctl_file{"ipv4/conf", "arp_accept"});
    visit(&s::rxpause, driver_switch{ethtool_switch::rx_pause});
    visit(&s::txpause, driver_switch{ethtool_switch::tx_pause});
    visit(&s::gro, driver_switch{ethtool_switch::gro});
    visit(&s::eee, driver_switch{ethtool_switch::eee});
}

// Leaves the field as it is when the kernel has no value.
template <typename Value, typename Place>
void read_into(std::optional<Value>& field, const Place& place, target dev) {
    if (const auto value = place.get(dev))
        field = static_cast<Value>(*value);
}

std::optional<ethtool_link> apply_link_wishes(target dev, const device_settings& settings) {
    const link_wishes wishes{settings.speed, settings.duplex, settings.autoneg, settings.pause, settings.asym_pause};
    const auto before = wishes != link_wishes{} ? ethtool_get_link(dev.kernel, dev.ifname) : std::nullopt;
    return before && ethtool_set_link(dev.kernel, dev.ifname, negotiate_as_wished(*before, wishes)) ? before
                                                                                                    : std::nullopt;
}

} // namespace

saved_settings system_if_apply_settings(system_control& kernel, zstring_view ifname, const device_settings& settings) {
    const target dev{kernel, ifname};
    saved_settings saved;
    // All are read before any is written, since a new MTU brings a new IPv6 MTU.
    for_each_setting([&](auto field, const auto& place) {
        if (settings.*field)
            read_into(saved.values.*field, place, dev);
    });
    for_each_setting([&](auto field, const auto& place) {
        if (settings.*field && !place.set(dev, *(settings.*field)))
            saved.values.*field = std::nullopt;
    });
    saved.link = apply_link_wishes(dev, settings);
    return saved;
}

void system_if_restore_settings(system_control& kernel, zstring_view ifname, const saved_settings& saved) {
    for_each_setting([&](auto field, const auto& place) {
        if (const auto& value = saved.values.*field)
            std::ignore = place.set({kernel, ifname}, *value);
    });
    if (saved.link)
        ethtool_set_link(kernel, ifname, *saved.link);
}

device_settings system_if_get_settings(system_control& kernel, zstring_view ifname, device_settings settings) {
    for_each_setting([&](auto field, const auto& place) { read_into(settings.*field, place, {kernel, ifname}); });
    return settings;
}

} // namespace vx::netmgr
