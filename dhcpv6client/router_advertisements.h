// What the routers on the link announce (RFC 4861, 4191, 8106, 8910): default and more-specific routes, on-link
// prefixes and the addresses that autoconfiguration forms from them, DNS servers and search domains, the captive
// portal and the link parameters. Advertisements come in as bytes; the daemon owns the socket.
#pragma once

#include "dhcpv6client/client.h"

#include <span>

namespace vx::dhcpv6c {

inline constexpr int16_t route_priority_high = 384;
inline constexpr int16_t route_priority_medium = 512;
inline constexpr int16_t route_priority_low = 640;
inline constexpr int16_t on_link_priority = 256;

struct router_settings {
    uint32_t hold_off = 3;        // seconds
    bool cap_dns_lifetime = true; // DNS entries live no longer than their router
    bool point_to_point = false;
};

struct advertisement {
    byte_view data; // from the ICMPv6 header on
    ip_address source;
    int hop_limit = 0;
};

struct advertisement_outcome {
    bool changed = false;
    // An advertisement with a router lifetime came: no more solicitations are needed.
    bool router_found = false;
};

// Takes the advertisements that have arrived together. `identifier` holds the interface identifier in its lower 64
// bits; while it is all zero, nothing is taken.
advertisement_outcome process_advertisements(client_state& state, lifetime_clock& clock,
                                             const router_settings& settings, const ip_address& identifier,
                                             std::span<const advertisement> messages, int64_t now);

// Whether a name from the network is safe to hand to scripts and the resolver: letters, digits, "-", "_", ".".
[[nodiscard]] bool is_plain_name(std::string_view name);

// The modified EUI-64 identifier under fe80::/64, or nothing for a multicast or all-zero address.
[[nodiscard]] std::optional<ip_address> eui64_identifier(const mac_address& mac);

// The series of router solicitations: four, 4 s apart, the even ones with the link-layer address when it is known.
class solicitation_series {
public:
    static constexpr int64_t interval_ms = 4000;
    static constexpr unsigned length = 4;

    void restart() { count_ = 0; }
    void stop() { count_ = length; }
    // Whether the next solicitation carries the link-layer address.
    [[nodiscard]] bool with_link_address(bool address_known) const { return address_known && count_ % 2 == 0; }
    // After a solicitation has gone: whether another one follows after the interval.
    [[nodiscard]] bool sent() { return ++count_ < length; }

private:
    unsigned count_ = 0;
};

// The carrier of the link, as netlink reports it.
class carrier_watch {
public:
    // Returns whether the carrier changed; the first report after start only records it.
    bool report(bool lower_up);
    [[nodiscard]] bool no_carrier() const { return no_carrier_; }

private:
    bool seen_ = false;
    bool no_carrier_ = false;
};

} // namespace vx::dhcpv6c
