// IP settings as plain values: what the configuration or a protocol has asked for on one interface.
#pragma once

#include "core/address.h"
#include "netmgr/ip/lifetime.h"

#include <map>
#include <string>
#include <vector>

namespace vx::netmgr {

struct address_entry {
    ip_prefix prefix;
    ip_address broadcast{};
    ip_address peer{};
    bool external = false; // another program has installed it
    bool offlink = false;  // the rest of its prefix is not on the link
    std::string prefix_class{};
    lifetime life{};

    bool operator==(const address_entry&) const = default;
};

struct route_entry {
    ip_prefix target;
    ip_address gateway{};
    ip_prefix source{};
    std::optional<uint32_t> metric{}; // these two default to the interface's
    std::optional<uint32_t> table{};
    std::optional<uint32_t> mtu{};
    std::optional<uint8_t> type{};
    std::optional<uint8_t> protocol{};
    bool onlink = false;
    bool no_device = false;
    expiry valid_until{}; // only reported: the protocol withdraws the route

    bool operator==(const route_entry&) const = default;
};

// What tells routes apart. Of two that agree in this, the kernel keeps the later one.
struct route_slot {
    ip_prefix target;
    ip_prefix source;
    std::optional<uint32_t> table;
    std::optional<uint32_t> metric;

    // An IPv4 source is only the preferred address, and selects nothing.
    template <typename Route>
    [[nodiscard]] static route_slot of(const Route& route) {
        return {route.target, route.target.address.is_v6() ? route.source : ip_prefix{}, route.table, route.metric};
    }

    auto operator<=>(const route_slot&) const = default;
};

struct neighbor_entry {
    ip_address address;
    std::optional<mac_address> mac{};
    bool proxy = false;
    bool router = false;

    bool operator==(const neighbor_entry&) const = default;
};

// An IPv6 prefix to be divided among the interfaces.
struct prefix_entry {
    ip_prefix prefix;
    std::optional<ip_prefix> excluded{};
    std::string prefix_class{};
    lifetime life{};

    bool operator==(const prefix_entry&) const = default;
};

// The parts of an interface that an update has changed.
enum update_flag : uint8_t { updated_addresses = 1, updated_routes = 2, updated_prefixes = 4, updated_data = 8 };

struct ip_record {
    // An entry takes the place of an earlier one for the same thing.
    void add(address_entry address);
    void add(const route_entry& route);
    void add(const neighbor_entry& neighbor);
    void add(prefix_entry prefix);
    // These two skip what is no address, or is there already.
    void add_dns_servers(const std::vector<std::string>& servers);
    void add_dns_search(const std::vector<std::string>& domains);

    [[nodiscard]] bool has_dns() const { return !dns_servers.empty() || !dns_search.empty(); }

    std::vector<address_entry> addresses; // in the order given: the first is the primary one
    std::map<route_slot, route_entry> routes;
    std::map<ip_address, neighbor_entry> neighbors;
    std::map<ip_prefix, prefix_entry> prefixes;
    std::vector<ip_address> dns_servers;
    std::vector<std::string> dns_search;
};

// A set of update_flag. A renewed lifetime changes a prefix, since it is passed on, but no address or route.
[[nodiscard]] unsigned changes_between(const ip_record& before, const ip_record& after);

} // namespace vx::netmgr
