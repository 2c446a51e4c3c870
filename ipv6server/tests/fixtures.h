// A served interface without a kernel, and DHCPv6 messages as clients write them.
#pragma once

#include "core/ipv6/dhcpv6.h"
#include "core/text.h"
#include "ipv6server/dhcpv6/server.h"

#include <map>
#include <string>
#include <vector>

namespace vx::dorozo::testing {

// Supplies what the DHCPv6 tests need in place of a kernel and real clients: an interface filled
// in by hand, hooks that record calls and run on a settable clock, a builder for client messages
// and a reader for replies. Time starts here, in seconds, for both addresses and hooks, and moves
// only when a test changes the clock. A test calls serve() first and then the server's setup,
// since serve() only fills in the interface.
inline constexpr int64_t test_now = 1000;

// The lifetimes count from test_now and not from the hooks' clock, so an address made after the
// clock was moved has less time left. A lifetime of 0 is already over at the start.
inline dorozo_address address(std::string_view prefix, uint32_t preferred = 3600, uint32_t valid = 7200) {
    const auto parsed = ip_prefix::parse(prefix, AF_INET6).value();
    return {parsed.address, parsed.length, test_now + preferred, test_now + valid, 0, false};
}

struct recorded_route {
    std::string prefix;
    bool add;
    bool operator==(const recorded_route&) const = default;
};

class fake_hooks : public dhcpv6_hooks {
public:
    void setup_route(const dorozo_interface& /*iface*/, const ip_prefix& destination, const ip_address& /*via*/,
                     bool add) override {
        routes.push_back({destination.to_string(), add});
    }
    void send_to(dorozo_interface& /*iface*/, const sockaddr_in6& /*destination*/, byte_view message) override {
        // Copied, since the view may not outlive the call.
        sent.emplace_back(message.begin(), message.end());
    }
    void bindings_changed() override { ++changes; }
    void random_bytes(byte_span out) override {
        // A counter instead of chance keeps runs repeatable while successive keys differ: the
        // first 16 bytes are 1 to 16, the next start at 17. After 255 it wraps to 0.
        for (uint8_t& byte : out)
            byte = next++;
    }
    int64_t now() override { return clock; }
    // Tied to the same clock, so both times advance together.
    int64_t wall_clock() override { return 1700000000 + clock; }
    std::string resolver_domain() override { return "lan"; }
    std::optional<ip_address> link_local(dorozo_interface& /*iface*/) override { return link_local_address; }

    std::vector<recorded_route> routes;
    std::vector<byte_vector> sent;
    int changes = 0;
    uint8_t next = 1;
    int64_t clock = test_now;
    std::optional<ip_address> link_local_address;
};

// The interface of a router with a hardware address, serving DHCPv6.
inline void serve(dorozo_interface& iface, std::vector<dorozo_address> addresses) {
    iface.name = "lan";
    iface.ifname = "br-lan";
    iface.ifindex = 3;
    iface.hardware_address = mac_address::parse("02:00:00:00:00:01").value();
    iface.settings.dhcpv6 = dorozo_mode::server;
    iface.addresses = std::move(addresses);
}

// A client's message: type, transaction id, options.
class client_message {
public:
    client_message(dhcpv6_type type, std::string_view duid_hex = "000300010a0000000001") {
        out_.u8(std::to_underlying(type)).u8(0x12).u8(0x34).u8(0x56);
        put_option(out_, dhcpv6_code::client_id, from_hex(duid_hex).value());
    }

    client_message& option(dhcpv6_code code, byte_view data = {}) {
        put_option(out_, code, data);
        return *this;
    }

    client_message& ia_na(uint32_t iaid, std::optional<std::string_view> address = std::nullopt) {
        // The nested scope ends before this one, so the length of the IA includes the address
        // option inside it.
        const dhcpv6_option_scope ia{out_, dhcpv6_code::ia_na};
        // The IAID and two times of 0, which leave the renewal times to the server.
        out_.u32(iaid).u32(0).u32(0);
        if (address) {
            const dhcpv6_option_scope sub{out_, dhcpv6_code::ia_address};
            out_.bytes(ip_address::parse(*address).value().bytes()).u32(0).u32(0);
        }
        return *this;
    }

    // A length of 0 leaves out the prefix option altogether. With a length but no hint, the
    // address "::" asks for a size and no particular prefix.
    client_message& ia_pd(uint32_t iaid, uint8_t length = 0, std::string_view hint = "::") {
        const dhcpv6_option_scope ia{out_, dhcpv6_code::ia_pd};
        out_.u32(iaid).u32(0).u32(0);
        if (length != 0) {
            const dhcpv6_option_scope sub{out_, dhcpv6_code::ia_prefix};
            // Here the lifetimes come before the length and the prefix; in an address option they
            // follow the address.
            out_.u32(0).u32(0).u8(length).bytes(ip_address::parse(hint).value().bytes());
        }
        return *this;
    }

    // A view into this message: it is valid until another option is added or the message is
    // destroyed.
    [[nodiscard]] byte_view bytes() const { return out_.view(); }

private:
    byte_writer out_;
};

// What a reply says, for comparing.
struct reply_view {
    dhcpv6_type type{};
    std::vector<dhcpv6_code> codes;
    std::vector<std::string> prefixes; // of IA_PD and IA_NA, "address/length"
    std::vector<uint16_t> ia_statuses; // one per IA that carries a status
    std::optional<uint16_t> status;    // the top-level one

    // Needs at least the 4 bytes of type and transaction id. Relay messages have a longer header
    // and must be unwrapped first.
    explicit reply_view(byte_view message) {
        type = static_cast<dhcpv6_type>(message[0]);
        for (const dhcpv6_option& option : dhcpv6_options{message.subspan(4)}) {
            codes.push_back(option.code);
            if (option.code == dhcpv6_code::status_code)
                status = byte_reader{option.data}.u16();
            if (option.code != dhcpv6_code::ia_na && option.code != dhcpv6_code::ia_pd)
                continue;
            // Skips the IAID and the two times, 4 bytes each, to reach the options nested in the
            // IA.
            for (const dhcpv6_option& sub : dhcpv6_options{option.data.subspan(12)}) {
                byte_reader in{sub.data};
                if (sub.code == dhcpv6_code::ia_prefix) {
                    // Passes over the preferred and valid lifetimes, so tests using this view
                    // cannot tell a withdrawn prefix from a live one.
                    in.skip(8);
                    const uint8_t length = in.u8();
                    prefixes.push_back(concat(read_ipv6_address(in).to_string(), "/", std::to_string(length)));
                } else if (sub.code == dhcpv6_code::ia_address) {
                    prefixes.push_back(read_ipv6_address(in).to_string());
                } else if (sub.code == dhcpv6_code::status_code) {
                    ia_statuses.push_back(in.u16());
                }
            }
        }
    }
};

} // namespace vx::dorozo::testing
