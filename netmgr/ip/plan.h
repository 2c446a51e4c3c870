// What the kernel should hold for a set of IP settings. Making a plan touches nothing; installed_ip carries it out.
#pragma once

#include "netmgr/ip/record.h"
#include "netmgr/kernel/ip.h"

#include <set>

namespace vx::netmgr {

// What entries take from their interface.
struct ip_context {
    int ifindex = 0;
    uint32_t metric = 0;
    std::optional<uint32_t> ip4table{};
    std::optional<uint32_t> ip6table{};

    [[nodiscard]] std::optional<uint32_t> table_for(const ip_address& address) const {
        return address.is_v4() ? ip4table : ip6table;
    }
};

struct planned_address {
    kernel_address address; // without its lifetimes
    lifetime life;
    // Hosts may still be using its prefix, so it is deprecated and left to expire instead of being deleted.
    bool lingers = false;
    // The route that the kernel makes for its prefix, when one with the interface's metric and table stands in for it.
    std::optional<kernel_route> displaced_route{};

    bool operator==(const planned_address&) const = default;
};

// An interface's share of a delegated prefix.
struct assigned_range {
    ip_prefix range;
    address_entry address;
    std::string device;
    bool has_upstream = false;
    std::optional<uint32_t> upstream_table{};
};

struct ip_plan {
    // Each brings the routes and rules that belong to it.
    void add(const address_entry& address, const ip_context& context, bool lingers = false);
    void add(const assigned_range& assigned, const ip_context& context);
    void add(const neighbor_entry& neighbor, const ip_context& context);
    void add(const kernel_route& route);
    void add(const kernel_rule& rule);
    // Keeps packets for the unused parts of a prefix from following the default route.
    void add_unreachable(const ip_prefix& prefix);

    std::vector<planned_address> addresses;
    std::map<route_slot, kernel_route> routes;
    std::vector<kernel_rule> rules; // among those of one priority, order matters
    std::set<kernel_neighbor> neighbors;
};

[[nodiscard]] kernel_route to_kernel_route(const route_entry& route, const ip_context& context);

} // namespace vx::netmgr
