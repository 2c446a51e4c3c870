// Network addresses as values: they compare, order, parse and print. Their bytes are in network order.
#pragma once

#include "core/bytes.h"
#include "core/export.h"

#include <array>
#include <bit>
#include <compare>
#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>

namespace vx {

// An IPv4 or IPv6 address, or none (family AF_UNSPEC).
class VX_EXPORT ip_address {
public:
    constexpr ip_address() = default;
    ip_address(const in_addr& address);
    ip_address(const in6_addr& address);

    // 0.0.0.0 or ::
    [[nodiscard]] static ip_address any(int family);
    // 4 bytes make an IPv4 address and 16 an IPv6 one.
    [[nodiscard]] static std::optional<ip_address> from_bytes(byte_view bytes);
    [[nodiscard]] static std::optional<ip_address> parse(std::string_view text, int family = AF_UNSPEC);

    [[nodiscard]] int family() const { return family_; }
    [[nodiscard]] bool is_v4() const { return family_ == AF_INET; }
    [[nodiscard]] bool is_v6() const { return family_ == AF_INET6; }
    [[nodiscard]] unsigned bit_count() const { return is_v4() ? 32 : is_v6() ? 128 : 0; }

    [[nodiscard]] byte_view bytes() const { return byte_view{bytes_}.first(bit_count() / 8); }
    [[nodiscard]] byte_span bytes() { return byte_span{bytes_}.first(bit_count() / 8); }
    [[nodiscard]] in_addr v4() const { return byte_reader{bytes_}.object<in_addr>(); }
    [[nodiscard]] in6_addr v6() const { return std::bit_cast<in6_addr>(bytes_); }

    [[nodiscard]] bool is_unspecified() const { return bytes_ == decltype(bytes_){}; }
    [[nodiscard]] bool is_loopback() const;
    [[nodiscard]] bool is_link_local() const;
    [[nodiscard]] bool is_multicast() const;
    // fc00::/7
    [[nodiscard]] bool is_unique_local() const { return is_v6() && (bytes_[0] & 0xfe) == 0xfc; }

    // The first `length` bits, and zeros after them.
    [[nodiscard]] ip_address masked(unsigned length) const;
    // The first `length` bits of this address, and the rest of `host`.
    [[nodiscard]] ip_address with_host(unsigned length, const ip_address& host) const;

    [[nodiscard]] std::string to_string() const;

    auto operator<=>(const ip_address&) const = default;

private:
    uint8_t family_ = AF_UNSPEC;
    std::array<uint8_t, 16> bytes_{};
};

// An address with a prefix length. The address keeps its host bits.
struct VX_EXPORT ip_prefix {
    ip_address address;
    uint8_t length = 0;

    // "address/length" or an IPv4 "address/netmask"; an address alone has the full length.
    [[nodiscard]] static std::optional<ip_prefix> parse(std::string_view text, int family = AF_UNSPEC);

    [[nodiscard]] ip_prefix network() const { return {address.masked(length), length}; }
    [[nodiscard]] bool contains(const ip_address& other) const {
        return other.masked(length) == address.masked(length);
    }
    [[nodiscard]] bool contains(const ip_prefix& other) const {
        return other.length >= length && contains(other.address);
    }
    [[nodiscard]] std::string to_string() const;

    auto operator<=>(const ip_prefix&) const = default;
};

// The number of leading one bits; nothing when the mask has holes.
[[nodiscard]] VX_EXPORT std::optional<uint8_t> netmask_length(const ip_address& mask);

struct VX_EXPORT mac_address {
    std::array<uint8_t, 6> bytes{};

    // Six hexadecimal numbers with colons between them.
    [[nodiscard]] static std::optional<mac_address> parse(std::string_view text);

    [[nodiscard]] bool is_zero() const { return *this == mac_address{}; }
    [[nodiscard]] bool is_multicast() const { return (bytes[0] & 1) != 0; }
    [[nodiscard]] std::string to_string() const;

    auto operator<=>(const mac_address&) const = default;
};

} // namespace vx
