// A make-believe world for the client: it records what the client sends and reports, and builds servers' answers.
#pragma once

#include "core/ipv6/dhcpv6.h"
#include "core/text.h"
#include "dhcpv6client/client.h"

#include <deque>

namespace vx::dhcpv6c {

// Plays the network around a DHCPv6 client under test, and the server that answers it. fake_host
// implements the client_host interface: what the client sends or reports is appended to a vector,
// and what it asks for comes mostly from fields that a test can change. The free functions build
// options from the inside out, until answer() wraps them in a reply to a recorded sent_message.
// Send times are read through a pointer to the test's own clock, which has to be set before the
// first send.
struct sent_message {
    int64_t time;
    byte_vector data;
    ip_address destination;

    [[nodiscard]] dhcpv6_type type() const { return dhcpv6_type{data[0]}; }
    // Options start after four bytes: one for the type and three for the transaction id. The views
    // handed out point into data, so they must not outlive the message.
    [[nodiscard]] dhcpv6_options options() const { return dhcpv6_options{byte_view{data}.subspan(4)}; }
    [[nodiscard]] std::optional<byte_view> option(dhcpv6_code code) const { return options().find(code); }
};

struct notification {
    std::string action;
    int delay;
    bool keep;

    auto operator<=>(const notification&) const = default;
};

class fake_host : public client_host {
public:
    bool start_socket() override { return socket_works; }
    void stop_socket() override { ++sockets_closed; }
    uint32_t interface_index() override { return 2; }
    mac_address hardware_address() override { return mac; }
    std::string host_name() override { return "router"; }
    bool can_unicast_to(const ip_address& /*server*/) override { return unicast_possible; }
    bool send(byte_view message, const ip_address& destination) override {
        sent.push_back({*now, {message.begin(), message.end()}, destination});
        return true;
    }
    int32_t random() override {
        // Queued values are used up first, in order; after that fixed_random repeats, so a test
        // queues only the draws it cares about.
        if (randoms.empty())
            return fixed_random;
        const int32_t value = randoms.front();
        randoms.pop_front();
        return value;
    }
    void notify(std::string_view action, int delay, bool keep) override {
        notifications.push_back({std::string{action}, delay, keep});
    }

    const int64_t* now = nullptr;
    bool socket_works = true;
    bool unicast_possible = true;
    int sockets_closed = 0;
    mac_address mac{{0x02, 0, 0, 0, 0, 0x01}};
    std::deque<int32_t> randoms;
    int32_t fixed_random = 0;
    std::vector<sent_message> sent;
    std::vector<notification> notifications;
};

// --- Building what servers send ---

inline byte_vector option(uint16_t code, byte_view data = {}) {
    byte_writer out;
    put_option(out, dhcpv6_code{code}, data);
    return out.take();
}

inline byte_vector option(dhcpv6_code code, byte_view data = {}) {
    return option(std::to_underlying(code), data);
}

inline byte_vector cat(std::initializer_list<byte_vector> parts) {
    byte_vector joined;
    for (const byte_vector& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

inline byte_vector address_bytes(std::string_view text) {
    const auto address = ip_address::parse(text, AF_INET6).value();
    return {address.bytes().begin(), address.bytes().end()};
}

// An Ethernet link-layer DUID ending in the given number, so different numbers make different
// servers.
inline byte_vector server_id(uint8_t which) {
    return option(dhcpv6_code::server_id, byte_vector{0, 3, 0, 1, 0x0a, 0, 0, 0, 0, which});
}

inline byte_vector ia_address(std::string_view address, uint32_t preferred, uint32_t valid, byte_vector sub = {}) {
    return option(dhcpv6_code::ia_address,
                  cat({address_bytes(address), byte_writer{}.u32(preferred).u32(valid).take(), sub}));
}

inline byte_vector ia(dhcpv6_code code, uint32_t iaid, uint32_t t1, uint32_t t2, byte_vector sub = {}) {
    return option(code, cat({byte_writer{}.u32(iaid).u32(t1).u32(t2).take(), sub}));
}

// The field order differs from ia_address: lifetimes and length come before the address, so the
// fixed part is 4 + 4 + 1 + 16 = 25 bytes.
inline byte_vector ia_prefix(std::string_view prefix, uint8_t length, uint32_t preferred, uint32_t valid,
                             byte_vector sub = {}) {
    return option(dhcpv6_code::ia_prefix,
                  cat({byte_writer{}.u32(preferred).u32(valid).u8(length).take(), address_bytes(prefix), sub}));
}

inline byte_vector status_option(dhcpv6_status code, std::string_view text = {}) {
    return option(dhcpv6_code::status_code,
                  cat({byte_writer{}.u16(std::to_underlying(code)).take(), byte_vector{text.begin(), text.end()}}));
}

// A message of the server's that answers one of the client's, with its client identifier.
inline byte_vector answer(dhcpv6_type type, const sent_message& to, byte_vector options) {
    // Bytes 1 to 3 are the transaction id, which ties a reply to its message. The message answered
    // must carry a client identifier, since the optional is dereferenced here.
    byte_writer out;
    out.u8(std::to_underlying(type)).bytes(byte_view{to.data}.subspan(1, 3));
    put_option(out, dhcpv6_code::client_id, *to.option(dhcpv6_code::client_id));
    out.bytes(options);
    return out.take();
}

inline const ip_address& server_address() {
    static const ip_address address = ip_address::parse("fe80::5").value();
    return address;
}

} // namespace vx::dhcpv6c
