// The client's state as the status script sees it (environment variables) and as the bus shows it (a table). Both
// come from the same state; lists in the environment are separated by single blanks.
//
// Names and texts from the network reach root's shell scripts and the resolver: a name with anything but letters,
// digits, "-", "_" and "." is left out, and so is a portal address with blanks or control characters.
#pragma once

#include "core/blobmsg.h"
#include "dhcpv6client/state.h"

#include <string>
#include <vector>

namespace vx::dhcpv6c {

struct report_view {
    const client_state& state;
    std::string_view phase;
    bool bound = false;
};

// The rules of a MAP-E, MAP-T or lightweight 4over6 container (RFC 7598).
enum class s46_kind : uint8_t { map_e, map_t, lw4o6 };

struct s46_port_parameters {
    uint8_t offset = 0;
    uint8_t psid_length = 0;
    uint16_t psid = 0;
};

struct s46_rule {
    s46_kind kind{};
    uint8_t flags = 0;
    uint8_t ea_length = 0;
    uint8_t prefix4_length = 0;
    uint8_t prefix6_length = 0;
    ip_address ipv4_prefix = ip_address::any(AF_INET);
    ip_address ipv6_prefix = ip_address::any(AF_INET6);
    std::optional<s46_port_parameters> ports;
};

struct s46_container {
    std::vector<s46_rule> rules;
    std::vector<ip_address> border_relays;
    std::vector<ip_prefix> default_mapping_rules;
};

[[nodiscard]] s46_container parse_s46(s46_kind kind, byte_view options);
// The rules as the MAP handler takes them, each ending with a blank.
[[nodiscard]] std::string s46_text(const s46_container& container);

// The domain names in a run of names in wire format; unsafe ones are left out.
[[nodiscard]] std::vector<std::string> names_in(byte_view wire);

// The captive portal to report, if any: the one from DHCPv6 wins.
[[nodiscard]] std::optional<std::string> captive_portal(const client_state& state);

[[nodiscard]] std::vector<std::string> script_environment(const report_view& view);
void add_state_blob(blob_buf& out, const report_view& view);

} // namespace vx::dhcpv6c
