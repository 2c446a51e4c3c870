// Router advertisements (RFC 4861) as a decision: from an interface's addresses, its settings and the time, the
// message to send and the delay until the next one. The prefixes that were announced are remembered, so that a
// prefix that disappears is announced as deprecated (RFC 9096) until its last lifetime has run out.
#pragma once

#include "core/address.h"
#include "ipv6server/addresses.h"
#include "ipv6server/config/interface_settings.h"

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vx::dorozo {

struct announced_prefix {
    ip_address prefix; // masked
    uint8_t length = 0;
    int64_t stale_since = 0; // 0: announced now; else the monotonic second at which the entry expires

    bool operator==(const announced_prefix&) const = default;
};

struct pio_state {
    std::vector<announced_prefix> list;
    bool changed = false;
};

// One line of /proc/net/ipv6_route.
struct kernel_route {
    ip_prefix destination;
    uint32_t flags = 0;
    std::string device;
};

[[nodiscard]] std::optional<kernel_route> parse_ipv6_route_line(std::string_view line);

inline constexpr uint32_t route_flags_unreachable = 0x00200200; // RTF_REJECT | the kernel's no-next-hop flag

struct ra_input {
    const interface_settings& settings;
    std::string_view ifname;
    bool dhcpv6_enabled = false;
    std::span<const dorozo_address> addresses; // empty for the final advertisement
    bool stopping = false;
    mac_address hardware_address;
    int device_hop_limit = 0;
    bool have_link_local = false;
    std::optional<ip_address> dns_address; // this router, when no DNS server is configured
    std::string resolver_domain;           // the first search domain, when none is configured
    std::span<const kernel_route> routes;  // read only when `ra_default` is 0 and there are addresses
    int64_t now = 0;
    uint32_t random = 0;
    unsigned sent = 0; // advertisements sent since the socket opened
};

struct ra_output {
    byte_vector message; // empty: nothing to send
    std::chrono::milliseconds delay{};
};

[[nodiscard]] ra_output ra_build_advertisement(const ra_input& input, pio_state& pio);

// For a forwarded advertisement: what an interface changes in a copy of one that the master received.
struct ra_forward_settings {
    std::string_view ifname;
    mac_address hardware_address;
    uint8_t ra_flags = 0;
    bool dhcpv6_relay = false;
    bool dns_configured = false;
    std::span<const ip_address> dns;
    std::optional<ip_address> dns_address;
    uint32_t ra_mtu = 0;
};

// Nothing when the advertisement must not go to this interface, or is malformed.
[[nodiscard]] std::optional<byte_vector> ra_rewrite_forwarded(byte_view received, const ra_forward_settings& target);

} // namespace vx::dorozo
