#include "ipv6server/dhcpv6/relay.h"

#include "core/ipv6/dhcpv6.h"
#include "core/ulog.h"

namespace vx::dorozo {
namespace {

constexpr size_t relay_header_size = 34;
constexpr uint8_t max_hop_count = 32;

} // namespace

std::optional<byte_vector> relay_forward(byte_view received, const ip_address& peer, const ip_address& link_address,
                                         uint32_t ifindex) {
    if (received.size() < dhcpv6_header_size)
        return std::nullopt;
    uint8_t hops = 0;
    switch (static_cast<dhcpv6_type>(received[0])) {
    case dhcpv6_type::advertise:
    case dhcpv6_type::reply:
    case dhcpv6_type::reconfigure:
    case dhcpv6_type::relay_reply:
    case dhcpv6_type::dhcpv4_response:
        return std::nullopt;
    case dhcpv6_type::relay_forward:
        if (received.size() < relay_header_size || received[1] >= max_hop_count)
            return std::nullopt;
        hops = static_cast<uint8_t>(received[1] + 1);
        break;
    default:
        break;
    }
    byte_writer out;
    out.u8(std::to_underlying(dhcpv6_type::relay_forward)).u8(hops);
    out.bytes(link_address.bytes()).bytes(peer.bytes());
    {
        const dhcpv6_option_scope option{out, dhcpv6_code::interface_id};
        out.u32(ifindex);
    }
    put_option(out, dhcpv6_code::relay_message, received);
    if (out.size() > UINT16_MAX)
        return std::nullopt;
    return out.take();
}

std::optional<relay_reply> parse_relay_reply(byte_view received) {
    if (received.size() <= 33 || static_cast<dhcpv6_type>(received[0]) != dhcpv6_type::relay_reply)
        return std::nullopt;
    byte_reader in{received.subspan(2)};
    in.skip(ipv6_address_size);
    relay_reply reply;
    reply.peer = read_ipv6_address(in);
    bool have_interface = false;
    bool have_message = false;
    for (const dhcpv6_option& option : dhcpv6_options{received.subspan(relay_header_size)}) {
        if (option.code == dhcpv6_code::interface_id && option.data.size() == 4) {
            reply.ifindex = byte_reader{option.data}.u32();
            have_interface = true;
        } else if (option.code == dhcpv6_code::relay_message) {
            reply.inner = option.data;
            have_message = true;
        }
    }
    if (!have_interface || !have_message || reply.inner.size() < dhcpv6_header_size)
        return std::nullopt;
    return reply;
}

std::optional<byte_vector> rewrite_relayed_dns(byte_view inner, std::span<const ip_address> servers) {
    byte_vector copy{inner.begin(), inner.end()};
    // A reply on its way to a relay further down has its options after the relay header, not after four bytes.
    const bool relayed = !inner.empty() && static_cast<dhcpv6_type>(inner[0]) == dhcpv6_type::relay_reply;
    const size_t header = relayed ? relay_header_size : dhcpv6_header_size;
    if (copy.size() < header)
        return copy;
    const byte_view options = byte_view{copy}.subspan(header);
    const dhcpv6_options list{options};
    const auto dns = list.find(dhcpv6_code::dns_servers);
    if (!dns)
        return copy;
    if (list.find(dhcpv6_code::authentication))
        return std::nullopt;
    if (servers.empty())
        return std::nullopt;
    const size_t at = offset_in(copy, *dns);
    for (size_t i = 0; i < dns->size() / ipv6_address_size; ++i) {
        const ip_address& server = servers[std::min(i, servers.size() - 1)];
        std::ranges::copy(server.bytes(), copy.begin() + static_cast<ptrdiff_t>(at + i * ipv6_address_size));
    }
    return copy;
}

} // namespace vx::dorozo
