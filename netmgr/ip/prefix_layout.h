// Dividing an IPv6 prefix among the interfaces that ask for a part of it. The same requests always give the same
// layout.
#pragma once

#include "netmgr/ip/record.h"

namespace vx::netmgr {

inline constexpr uint8_t shortest_assignment = 48;
inline constexpr uint8_t subnet_length = 64;

struct prefix_request {
    std::string interface;
    uint8_t length = subnet_length;
    std::optional<uint64_t> hint{}; // the number of the /64 at which it would like to begin
    int32_t weight = 0;

    bool operator==(const prefix_request&) const = default;
};

// The range of each interface that got one.
using prefix_layout = std::map<std::string, ip_prefix, std::less<>>;

// Hints are honoured first, in the order of the requests. The others get the first free place: large before small, then
// by weight and name. One that does not fit is halved until it does. Failures are logged.
[[nodiscard]] prefix_layout divide_prefix(const prefix_entry& prefix, std::vector<prefix_request> requests);

// The modified EUI-64 identifier of RFC 4291, in the low half of an address.
[[nodiscard]] ip_address eui64_identifier(const mac_address& mac);

} // namespace vx::netmgr
