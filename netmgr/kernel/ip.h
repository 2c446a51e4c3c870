// Addresses, routes, policy rules and neighbours in the kernel. An entry is deleted with the value that added it.
// A default ip_address stands for "not given". Refusals are traced here, and returned.
#pragma once

#include "core/address.h"
#include "netmgr/kernel/control.h"

#include <linux/rtnetlink.h>
#include <optional>
#include <string>

namespace vx::netmgr {

struct kernel_address {
    int ifindex = 0;
    ip_prefix prefix{};
    ip_address peer{};
    ip_address broadcast{};              // IPv4
    std::optional<uint32_t> preferred{}; // IPv6: seconds from now, or for ever
    std::optional<uint32_t> valid{};     // the kernel refuses 0
    bool no_prefix_route = false;

    auto operator<=>(const kernel_address&) const = default;
};

struct kernel_route {
    int ifindex = 0;      // 0: no device; then it is "unreachable" unless it has a type or a gateway
    ip_prefix target{};   // gives the family, also for a default route
    ip_address gateway{}; // 0.0.0.0 and :: count as none
    ip_prefix source{};   // IPv4: the preferred source; IPv6: the source prefix
    uint32_t metric = 0;
    std::optional<uint32_t> mtu{};
    std::optional<uint32_t> table{};   // main, or local for the types that belong there
    std::optional<uint8_t> type{};     // RTN_*
    std::optional<uint8_t> protocol{}; // RTPROT_STATIC
    bool onlink = false;

    auto operator<=>(const kernel_route&) const = default;
};

template <typename T>
struct number_range {
    T first{};
    T last{};

    auto operator<=>(const number_range&) const = default;
};

struct kernel_rule {
    int family = AF_INET;
    std::optional<uint32_t> priority{};

    bool invert = false;
    ip_prefix source{};
    ip_prefix destination{};
    std::string in_device{};
    std::string out_device{};
    uint8_t tos = 0;
    std::optional<uint32_t> mark{};
    std::optional<uint32_t> mark_mask{};
    std::optional<number_range<uint32_t>> uids{};
    std::optional<uint8_t> ip_protocol{};
    std::optional<number_range<uint16_t>> source_ports{};
    std::optional<number_range<uint16_t>> destination_ports{};

    // The first of these three that is given decides what the rule does; with none it does nothing.
    std::optional<uint8_t> action{}; // a route type, such as RTN_UNREACHABLE
    std::optional<uint32_t> goto_priority{};
    std::optional<uint32_t> table{};
    std::optional<uint32_t> suppress_prefix_length{};

    auto operator<=>(const kernel_rule&) const = default;
};

struct kernel_neighbor {
    int ifindex = 0;
    ip_address address{};
    std::optional<mac_address> mac{};
    bool proxy = false;
    bool router = false;

    auto operator<=>(const kernel_neighbor&) const = default;
};

// Adding replaces an entry that is there: an address gets its new lifetimes.
sys_result<> system_add_address(system_control& kernel, const kernel_address& address);
sys_result<> system_del_address(system_control& kernel, const kernel_address& address);

sys_result<> system_add_route(system_control& kernel, const kernel_route& route);
sys_result<> system_del_route(system_control& kernel, const kernel_route& route);

sys_result<> system_add_neighbor(system_control& kernel, const kernel_neighbor& neighbor);
sys_result<> system_del_neighbor(system_control& kernel, const kernel_neighbor& neighbor);

// A rule that is added twice is there twice, and must be deleted twice.
sys_result<> system_add_iprule(system_control& kernel, const kernel_rule& rule);
sys_result<> system_del_iprule(system_control& kernel, const kernel_rule& rule);

// Deletes the rules of both families, the default ones too. The rule for VRFs stays: the kernel adds it once a boot.
void system_flush_iprules(system_control& kernel);

// Deletes a device's routes and addresses of both families.
void system_if_clear_entries(system_control& kernel, zstring_view ifname, int ifindex);

// Empties the route caches of both families.
void system_flush_routes();

} // namespace vx::netmgr
