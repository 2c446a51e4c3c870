/*
 * Converts between an excluded prefix and the compact option that carries only its length and the
 * bits following the delegated prefix. Both directions copy bit by bit, because the delegated
 * prefix need not end on a byte boundary.
 */
#include "dhcpv6client/prefix_bits.h"

namespace vx::dhcpv6c {
namespace {

constexpr uint8_t longest_exclusion = 64;
constexpr uint8_t shortest_delegation = 32;

// Bit 0 is the highest bit of the first byte, as in prefix lengths; index 10 is mask 0x20 of byte
// 1.
bool bit(byte_view bytes, unsigned index) {
    return (bytes[index / 8] >> (7 - index % 8) & 1) != 0;
}

void set_bit(byte_span bytes, unsigned index, bool value) {
    const auto mask = static_cast<uint8_t>(0x80 >> (index % 8));
    bytes[index / 8] = static_cast<uint8_t>(value ? bytes[index / 8] | mask : bytes[index / 8] & ~mask);
}

} // namespace

std::optional<ip_prefix> excluded_prefix(const ip_prefix& delegated, byte_view option) {
    if (option.empty())
        return std::nullopt;
    // A longer length is cut to 64, so at most 32 subnet bits are read.
    const uint8_t length = std::min(option[0], longest_exclusion);
    if (length <= delegated.length || delegated.length < shortest_delegation)
        return std::nullopt;
    const unsigned bits = length - delegated.length;
    const byte_view subnet = option.subspan(1);
    if (subnet.size() < (bits + 7) / 8)
        return std::nullopt;
    // Clearing the host bits first leaves zeros after the excluded length.
    ip_address excluded = delegated.address.masked(delegated.length);
    for (unsigned i = 0; i < bits; ++i)
        set_bit(excluded.bytes(), delegated.length + i, bit(subnet, i));
    return ip_prefix{excluded, length};
}

byte_vector exclusion_option(const ip_prefix& delegated, const ip_prefix& excluded) {
    const unsigned bits = excluded.length > delegated.length ? excluded.length - delegated.length : 0;
    // From /48 to /60 there are 12 bits, so the option takes 1 + 2 bytes and its last four bits
    // stay zero.
    byte_vector option(1 + (bits + 7) / 8);
    option[0] = excluded.length;
    for (unsigned i = 0; i < bits && delegated.length + i < 128; ++i)
        set_bit(byte_span{option}.subspan(1), i, bit(excluded.address.bytes(), delegated.length + i));
    return option;
}

} // namespace vx::dhcpv6c
