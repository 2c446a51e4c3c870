// The wire format of DHCPv6 (RFC 8415): its numbers, and reading and writing options.
//
//     for (const dhcpv6_option& option : dhcpv6_options{bytes}) ...
//
//     put_option(out, dhcpv6_code::client_id, duid);
//     {
//         dhcpv6_option_scope ia{out, dhcpv6_code::ia_na};     // its length is filled in when the scope ends
//         out.u32(iaid).u32(t1).u32(t2);
//     }
#pragma once

#include "core/ipv6/wire.h"

namespace vx {

inline constexpr uint16_t dhcpv6_client_port = 546;
inline constexpr uint16_t dhcpv6_server_port = 547;
inline constexpr size_t dhcpv6_header_size = 4; // the type and the transaction id
inline constexpr size_t dhcpv6_option_header_size = 4;
inline constexpr size_t max_duid_size = 130;

// ff02::1:2
[[nodiscard]] inline ip_address all_dhcp_agents() {
    return multicast_group(2, 0x10002);
}

// ff05::1:3
[[nodiscard]] inline ip_address all_dhcp_servers() {
    return multicast_group(5, 0x10003);
}

enum class dhcpv6_type : uint8_t {
    solicit = 1,
    advertise = 2,
    request = 3,
    confirm = 4,
    renew = 5,
    rebind = 6,
    reply = 7,
    release = 8,
    decline = 9,
    reconfigure = 10,
    information_request = 11,
    relay_forward = 12,
    relay_reply = 13,
    dhcpv4_query = 20,
    dhcpv4_response = 21,
};

enum class dhcpv6_code : uint16_t {
    client_id = 1,
    server_id = 2,
    ia_na = 3,
    ia_ta = 4,
    ia_address = 5,
    option_request = 6,
    preference = 7,
    elapsed_time = 8,
    relay_message = 9,
    authentication = 11,
    unicast = 12,
    status_code = 13,
    rapid_commit = 14,
    user_class = 15,
    vendor_class = 16,
    interface_id = 18,
    reconfigure_message = 19,
    reconfigure_accept = 20,
    sip_domains = 21,
    sip_servers = 22,
    dns_servers = 23,
    domain_list = 24,
    ia_pd = 25,
    ia_prefix = 26,
    sntp_servers = 31,
    information_refresh_time = 32,
    client_fqdn = 39,
    posix_timezone = 41,
    tzdb_timezone = 42,
    ntp_server = 56,
    boot_file_url = 59,
    client_architecture = 61,
    aftr_name = 64,
    pd_exclude = 67,
    sol_max_rt = 82,
    inf_max_rt = 83,
    s46_rule = 89,
    s46_border_relay = 90,
    s46_default_mapping_rule = 91,
    s46_binding = 92,
    s46_port_parameters = 93,
    s46_map_e = 94,
    s46_map_t = 95,
    s46_lightweight = 96,
    captive_portal = 103,
    encrypted_dns = 144,
};

enum class dhcpv6_status : uint16_t {
    success = 0,
    unspecified_failure = 1,
    no_addresses_available = 2,
    no_binding = 3,
    not_on_link = 4,
    use_multicast = 5,
    no_prefix_available = 6,
};

// Inside the NTP Server option (RFC 5908). They have the layout of options.
inline constexpr dhcpv6_code ntp_server_address{1};
inline constexpr dhcpv6_code ntp_multicast_address{2};
inline constexpr dhcpv6_code ntp_server_name{3};

enum class duid_type : uint16_t { link_layer_time = 1, enterprise = 2, link_layer = 3, uuid = 4 };

// The Authentication option as the reconfigure key protocol fills it (RFC 8415, section 20.4).
inline constexpr uint8_t auth_protocol_reconfigure_key = 3;
inline constexpr uint8_t auth_algorithm_hmac_md5 = 1;
inline constexpr uint8_t auth_replay_counter = 0;
inline constexpr uint8_t auth_carries_key = 1;
inline constexpr uint8_t auth_carries_digest = 2;
using reconfigure_key = std::array<uint8_t, 16>;

struct dhcpv6_option {
    dhcpv6_code code{};
    byte_view data;

    [[nodiscard]] static std::optional<dhcpv6_option> read(byte_reader& in);
};

using dhcpv6_options = option_list<dhcpv6_option>;

// Whatever is written during its life becomes the contents of an option. More than 65,535 bytes do not fit one, nor a
// datagram: such a message is refused when it is sent.
class dhcpv6_option_scope {
public:
    dhcpv6_option_scope(byte_writer& out, dhcpv6_code code);
    dhcpv6_option_scope(const dhcpv6_option_scope&) = delete;
    dhcpv6_option_scope& operator=(const dhcpv6_option_scope&) = delete;
    ~dhcpv6_option_scope();

private:
    byte_writer& out_;
    size_t start_;
};

void put_option(byte_writer& out, dhcpv6_code code, byte_view data = {});

// The DUID-LL of an Ethernet device.
[[nodiscard]] byte_vector link_layer_duid(const mac_address& mac);

} // namespace vx
