// The wire format of neighbour discovery (RFC 4861): its numbers, and reading and writing options.
#pragma once

#include "core/ipv6/wire.h"

namespace vx {

// Proof that a message has crossed no router.
inline constexpr int nd_hop_limit = 255;
// Options are measured in these.
inline constexpr size_t nd_unit = 8;
inline constexpr size_t nd_option_header_size = 2;
inline constexpr size_t router_solicitation_size = 8;
inline constexpr size_t router_advertisement_size = 16;

// ff02::1
[[nodiscard]] inline ip_address all_nodes() {
    return multicast_group(2, 1);
}

// ff02::2
[[nodiscard]] inline ip_address all_routers() {
    return multicast_group(2, 2);
}

enum class icmpv6_type : uint8_t {
    echo_request = 128,
    router_solicitation = 133,
    router_advertisement = 134,
    neighbour_solicitation = 135,
    neighbour_advertisement = 136,
};

enum class nd_code : uint8_t {
    source_link_address = 1,
    target_link_address = 2,
    prefix_information = 3,
    mtu = 5,
    advertisement_interval = 7,
    route_information = 24,
    dns_servers = 25,
    dns_search_list = 31,
    captive_portal = 37,
    pref64 = 38,
    encrypted_dns = 144,
};

// The flag byte of a router advertisement. Route information has the preference in the same bits.
inline constexpr uint8_t ra_flag_managed = 0x80;
inline constexpr uint8_t ra_flag_other = 0x40;
inline constexpr uint8_t ra_flag_home_agent = 0x20;
inline constexpr uint8_t ra_flag_proxy = 0x04;
inline constexpr uint8_t ra_preference_mask = 0x18;
enum class ra_preference : uint8_t { medium = 0x00, high = 0x08, reserved = 0x10, low = 0x18 };

// The flag byte of prefix information.
inline constexpr uint8_t pio_flag_on_link = 0x80;
inline constexpr uint8_t pio_flag_autonomous = 0x40;
inline constexpr uint8_t pio_flag_router_address = 0x20;
inline constexpr uint8_t pio_flag_pd_preferred = 0x10;

struct nd_option {
    nd_code code{};
    byte_view data; // what follows the type and the length, with its padding

    // The length field.
    [[nodiscard]] size_t units() const { return (data.size() + nd_option_header_size) / nd_unit; }

    [[nodiscard]] static std::optional<nd_option> read(byte_reader& in);
};

using nd_options = option_list<nd_option>;

// Whatever is written during its life becomes the contents of an option, padded with zeros. An option too long for its
// length field is taken back.
class nd_option_scope {
public:
    nd_option_scope(byte_writer& out, nd_code code);
    nd_option_scope(const nd_option_scope&) = delete;
    nd_option_scope& operator=(const nd_option_scope&) = delete;
    ~nd_option_scope();

private:
    byte_writer& out_;
    size_t start_;
};

void put_option(byte_writer& out, nd_code code, byte_view data);

// The type, a code of 0, and room for the checksum that the kernel fills in.
byte_writer& put_icmpv6_header(byte_writer& out, icmpv6_type type);

} // namespace vx
