// What the formats of DHCPv6 and neighbour discovery have in common: addresses, lifetimes and lists of options, and
// the datagrams that carry them.
#pragma once

#include "core/address.h"
#include "core/bytes.h"

#include <iterator>
#include <optional>
#include <span>
#include <sys/socket.h>

namespace vx {

inline constexpr uint32_t infinite_lifetime = UINT32_MAX;
inline constexpr size_t ipv6_address_size = 16;

[[nodiscard]] inline ip_address read_ipv6_address(byte_reader& in) {
    return in.object<in6_addr>();
}

// For sendmsg or recvmsg: one buffer, to or from the peer, with room for ancillary data.
[[nodiscard]] inline msghdr datagram_header(sockaddr_in6& peer, iovec& data, std::span<uint8_t> control) {
    msghdr header{};
    header.msg_name = &peer;
    header.msg_namelen = sizeof(peer);
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control.data();
    header.msg_controllen = control.size();
    return header;
}

// ffSS::GGGG:GGGG, the form of the well-known multicast groups.
[[nodiscard]] inline ip_address multicast_group(uint8_t scope, uint32_t group) {
    ip_address address = ip_address::any(AF_INET6);
    address.bytes()[0] = 0xff;
    address.bytes()[1] = scope;
    store(address.bytes(), ipv6_address_size - sizeof(group), group);
    return address;
}

// The options in a buffer, as a range that ends at the first malformed one. `Option::read(byte_reader&)` takes one.
template <typename Option>
class option_list {
public:
    class iterator {
    public:
        using value_type = Option;
        using difference_type = std::ptrdiff_t;

        explicit iterator(byte_view options) : in_{options}, current_{Option::read(in_)} {}

        const Option& operator*() const { return *current_; }
        iterator& operator++() {
            current_ = Option::read(in_);
            return *this;
        }
        void operator++(int) { ++*this; }
        bool operator==(std::default_sentinel_t) const { return !current_; }

    private:
        byte_reader in_;
        std::optional<Option> current_;
    };

    option_list() = default;
    explicit option_list(byte_view options) : options_{options} {}

    [[nodiscard]] iterator begin() const { return iterator{options_}; }
    [[nodiscard]] std::default_sentinel_t end() const { return {}; }

    // The contents of the first option with this code.
    [[nodiscard]] std::optional<byte_view> find(decltype(Option::code) code) const {
        for (const Option& option : *this)
            if (option.code == code)
                return option.data;
        return std::nullopt;
    }

    // Whether the last option ends exactly where the buffer does.
    [[nodiscard]] bool well_formed() const {
        byte_reader in{options_};
        while (!in.empty())
            if (!Option::read(in))
                return false;
        return true;
    }

private:
    byte_view options_;
};

// Where a view lies in the buffer that it was cut from; for rewriting an option in a copy of its message.
[[nodiscard]] inline size_t offset_in(byte_view whole, byte_view part) {
    return static_cast<size_t>(part.data() - whole.data());
}

} // namespace vx
