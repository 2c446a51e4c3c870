// The values of the configuration that need more than a type: times, host names, DUIDs, static leases, encrypted-DNS
// records, the NAT64 prefix and NTP servers. Each parser says why it refuses a value in the log, and returns nothing.
#pragma once

#include "core/address.h"
#include "core/blobmsg.h"
#include "core/bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace vx::dorozo {

inline constexpr uint32_t infinite_time = UINT32_MAX;

// "infinite", or a decimal number with an optional unit s, m, h, d or w; at least 60 s. 0 for anything else.
[[nodiscard]] uint32_t parse_leasetime(std::string_view text);

// Labels of letters, digits, "-" and "_", neither of the two first or last in a label, shorter than 64; one
// trailing dot.
[[nodiscard]] bool valid_hostname(std::string_view name);

// A DUID from the configuration, with the IAID that may follow a "%".
struct configured_duid {
    byte_vector bytes;
    std::optional<uint32_t> iaid;

    auto operator<=>(const configured_duid&) const = default;
};

// A "host" section or an add_lease call.
struct static_lease {
    std::vector<mac_address> macs;
    std::vector<configured_duid> duids;
    std::optional<in_addr_t> ipv4; // stored only
    bool ipv4_ignore = false;
    uint64_t hostid = 0;
    bool hostid_ignore = false;
    bool has_hostid = false;
    uint32_t leasetime = 0; // 0: the interface's
    std::string hostname;

    // What identifies its clients, which tells leases apart and orders them: the DUIDs, then the MACs.
    [[nodiscard]] auto clients() const { return std::tie(duids, macs); }
};

inline constexpr blobmsg_policy_entry static_lease_policy[] = {
    {"ip", BLOBMSG_TYPE_STRING},     {"mac", BLOBMSG_TYPE_ARRAY},        {"duid", BLOBMSG_TYPE_ARRAY},
    {"hostid", BLOBMSG_TYPE_STRING}, {"leasetime", BLOBMSG_TYPE_STRING}, {"name", BLOBMSG_TYPE_STRING},
};

[[nodiscard]] std::optional<static_lease> parse_static_lease(blob_attr table);

// An encrypted-DNS record (RFC 9463).
struct dnr_record {
    uint16_t priority = 0;
    std::optional<uint32_t> lifetime; // the record's own, else the interface's DNS lifetime
    byte_vector adn;                  // the authentication domain name on the wire
    std::vector<ip_address> ipv6;
    std::vector<ip_address> ipv4;
    byte_vector svc_params;
};

[[nodiscard]] std::optional<dnr_record> parse_dnr(std::string_view text);

struct pref64_prefix {
    std::array<uint8_t, 12> bytes{};
    uint8_t length_code = 0;
};

[[nodiscard]] std::optional<pref64_prefix> parse_pref64(std::string_view text);

// The NTP servers of an interface, and the suboptions of the NTP Server option (RFC 5908) made from them.
struct ntp_servers {
    std::vector<ip_address> ipv4; // stored only
    std::vector<ip_address> ipv6;
    byte_vector suboptions;
    unsigned count = 0;
};

void add_ntp_server(ntp_servers& servers, std::string_view text);

// "hex" digits into bytes; nothing for an odd count or another character.
[[nodiscard]] std::optional<byte_vector> parse_hex(std::string_view text);

} // namespace vx::dorozo
