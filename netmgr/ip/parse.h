// Routes, neighbours and policy rules from tables: a section of the configuration, or an element of a protocol's
// update. An entry that is disabled gives nothing; so does one with a bad value, which is traced.
#pragma once

#include "config/schema.h"
#include "netmgr/ip/record.h"
#include "netmgr/kernel/ip.h"

namespace vx::netmgr {

extern const uci_param_schema route_schema;
extern const uci_param_schema neighbor_schema;
extern const uci_param_schema rule_schema;

// An entry, and the interface that its table names, if any.
template <typename Entry>
struct placed {
    Entry entry;
    std::optional<std::string> interface;
};

[[nodiscard]] std::optional<placed<route_entry>> parse_route(blob_attr table, int family, moment now);
[[nodiscard]] std::optional<placed<neighbor_entry>> parse_neighbor(blob_attr table, int family);

// The rule still lacks its devices, which are those of the two interfaces while they are up.
struct rule_entry {
    kernel_rule rule;
    std::string in_interface;
    std::string out_interface;
};

[[nodiscard]] std::optional<rule_entry> parse_rule(blob_attr table, int family);

// A prefix length, or for IPv4 a dotted mask.
[[nodiscard]] std::optional<uint8_t> parse_netmask(std::string_view text, int family);

// "address/length", or an address alone, which gets the default length.
[[nodiscard]] std::optional<ip_prefix> parse_prefix(std::string_view text, int family, uint8_t default_length);

[[nodiscard]] constexpr uint8_t host_length(int family) {
    return family == AF_INET ? 32 : 128;
}

} // namespace vx::netmgr
