/*
 * Converts IPv4, IPv6 and MAC addresses from and to text, classifies them, and splits them into
 * network and host bits. An IPv4 address fills the first four of the sixteen bytes and leaves the
 * rest zero, so one comparison serves both families. Malformed text gives an empty optional, which
 * prefix parsing passes on from address parsing. Masking is with_host with an all-zero host, and
 * netmask_length uses it to test a mask.
 */
#include "core/address.h"

#include "core/text.h"

#include <algorithm>
#include <arpa/inet.h>

namespace vx {

ip_address::ip_address(const in_addr& address) : family_{AF_INET} {
    std::ranges::copy(object_bytes(address), bytes_.begin());
}

ip_address::ip_address(const in6_addr& address) : family_{AF_INET6}, bytes_{std::bit_cast<decltype(bytes_)>(address)} {}

ip_address ip_address::any(int family) {
    ip_address address;
    // An unsupported family leaves AF_UNSPEC, an address without bits, instead of failing.
    if (family == AF_INET || family == AF_INET6)
        address.family_ = static_cast<uint8_t>(family);
    return address;
}

std::optional<ip_address> ip_address::from_bytes(byte_view bytes) {
    if (bytes.size() == sizeof(in_addr))
        return byte_reader{bytes}.object<in_addr>();
    if (bytes.size() == sizeof(in6_addr))
        return byte_reader{bytes}.object<in6_addr>();
    return std::nullopt;
}

std::optional<ip_address> ip_address::parse(std::string_view text, int family) {
    if (family == AF_UNSPEC)
        family = text.contains(':') ? AF_INET6 : AF_INET;

    std::array<char, INET6_ADDRSTRLEN> terminated{};
    // inet_pton needs a terminated string, so one element stays free for the NUL. It would stop at
    // an embedded NUL and ignore what follows, hence the second test.
    if (text.size() >= terminated.size() || text.contains('\0'))
        return std::nullopt;
    std::ranges::copy(text, terminated.begin());

    ip_address address = any(family);
    if (inet_pton(family, terminated.data(), address.bytes_.data()) != 1)
        return std::nullopt;
    return address;
}

bool ip_address::is_loopback() const {
    return is_v4() ? bytes_[0] == IN_LOOPBACKNET : *this == ip_address{in6addr_loopback};
}

bool ip_address::is_link_local() const {
    return is_v4() ? bytes_[0] == 169 && bytes_[1] == 254 : bytes_[0] == 0xfe && (bytes_[1] & 0xc0) == 0x80;
}

bool ip_address::is_multicast() const {
    return is_v4() ? (bytes_[0] & 0xf0) == 0xe0 : bytes_[0] == 0xff;
}

ip_address ip_address::masked(unsigned length) const {
    return with_host(length, {});
}

ip_address ip_address::with_host(unsigned length, const ip_address& host) const {
    ip_address combined = *this;
    // A length of 20 on IPv4 keeps 8, 8, 4 and 0 bits, with host masks 0x00, 0x00, 0x0f and 0xff.
    // A length beyond the address keeps all of it.
    for (size_t i = 0; i < bytes().size(); ++i) {
        const unsigned kept_bits = std::min(length, 8U);
        const unsigned host_mask = 0xffU >> kept_bits;
        combined.bytes_[i] = static_cast<uint8_t>((bytes_[i] & ~host_mask) | (host.bytes_[i] & host_mask));
        length -= kept_bits;
    }
    return combined;
}

std::string ip_address::to_string() const {
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (family_ != AF_UNSPEC)
        inet_ntop(family_, bytes_.data(), text.data(), text.size());
    return text.data();
}

std::optional<uint8_t> netmask_length(const ip_address& mask) {
    unsigned length = 0;
    for (const uint8_t byte : mask.bytes())
        length += static_cast<unsigned>(std::popcount(byte));
    if (mask.masked(length) != mask)
        return std::nullopt;
    return static_cast<uint8_t>(length);
}

std::optional<ip_prefix> ip_prefix::parse(std::string_view text, int family) {
    const auto [address_text, length_text] = split_once(text, '/');
    const auto address = ip_address::parse(address_text, family);
    if (!address)
        return std::nullopt;

    std::optional length = static_cast<uint8_t>(address->bit_count());
    if (length_text && address->is_v4() && length_text->contains('.'))
        length = ip_address::parse(*length_text, AF_INET).and_then(netmask_length);
    else if (length_text)
        length = parse_number<uint8_t>(*length_text);

    // A uint8_t can hold 33 or 129, so the family's limit is checked here.
    if (!length || *length > address->bit_count())
        return std::nullopt;
    return ip_prefix{*address, *length};
}

std::string ip_prefix::to_string() const {
    return strprintf("%s/%u", address.to_string().c_str(), length);
}

std::optional<mac_address> mac_address::parse(std::string_view text) {
    mac_address address;
    const auto fields = split(text, ':');
    if (fields.size() != address.bytes.size())
        return std::nullopt;

    for (size_t i = 0; i < fields.size(); ++i) {
        const auto byte = parse_number<uint8_t>(fields[i], 16);
        // The value of 001 would fit a byte, so the width is tested as well.
        if (!byte || fields[i].size() > 2)
            return std::nullopt;
        address.bytes[i] = *byte;
    }
    return address;
}

std::string mac_address::to_string() const {
    return to_hex(bytes, ":");
}

} // namespace vx
