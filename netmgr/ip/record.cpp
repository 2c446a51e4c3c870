/*
 * Collects the settings of one interface and tells which kinds of them differ between two
 * collections. Adding an entry replaces the one with the same key, while the DNS lists only take
 * what they lack. The comparison evens out the lifetimes of addresses and routes by copying one
 * side's into the other before testing for equality.
 */
#include "netmgr/ip/record.h"

#include "netmgr/log.h"

namespace vx::netmgr {
namespace {

bool same_address(address_entry a, const address_entry& b) {
    a.life = b.life;
    return a == b;
}

bool same_route(route_entry a, const route_entry& b) {
    a.valid_until = b.valid_until;
    return a == b;
}

} // namespace

void ip_record::add(address_entry address) {
    const auto known = std::ranges::find(addresses, address.prefix, &address_entry::prefix);
    // Replaced where it stands, so that a renewed address keeps its rank and the primary one stays
    // first.
    if (known != addresses.end())
        *known = std::move(address);
    else
        addresses.push_back(std::move(address));
}

void ip_record::add(const route_entry& route) {
    // An unset metric or table counts as a value of its own here, so a route that spells out the
    // interface's metric is kept beside one that leaves it open.
    routes[route_slot::of(route)] = route;
}

void ip_record::add(const neighbor_entry& neighbor) {
    neighbors[neighbor.address] = neighbor;
}

void ip_record::add(prefix_entry prefix) {
    prefix_entry& slot = prefixes[prefix.prefix];
    slot = std::move(prefix);
}

void ip_record::add_dns_servers(const std::vector<std::string>& servers) {
    for (const std::string& text : servers) {
        // Compared after parsing, so two spellings of one IPv6 address count once.
        const auto server = ip_address::parse(text);
        if (!server || std::ranges::contains(dns_servers, *server))
            continue;
        ZUVIDI_TRACE(INTERFACE, "Add IPv%c DNS server: %s", server->is_v4() ? '4' : '6', text.c_str());
        dns_servers.push_back(*server);
    }
}

void ip_record::add_dns_search(const std::vector<std::string>& domains) {
    for (const std::string& domain : domains) {
        if (std::ranges::contains(dns_search, domain))
            continue;
        ZUVIDI_TRACE(INTERFACE, "Add DNS search domain: %s", domain.c_str());
        dns_search.push_back(domain);
    }
}

unsigned changes_between(const ip_record& before, const ip_record& after) {
    const auto same_route_in_slot = [](const auto& a, const auto& b) { return same_route(a.second, b.second); };

    unsigned changes = 0;
    // The same addresses in another order are no change.
    if (!std::ranges::is_permutation(before.addresses, after.addresses, same_address))
        changes |= updated_addresses;
    if (!std::ranges::equal(before.routes, after.routes, same_route_in_slot))
        changes |= updated_routes;
    if (before.prefixes != after.prefixes)
        changes |= updated_prefixes;
    return changes;
}

} // namespace vx::netmgr
