// A client in a make-believe world, for GoogleTest.
#pragma once

#include "core/ipv6/hmac_md5.h"
#include "dhcpv6client/tests/fake_host.h"

#include <gtest/gtest.h>

namespace vx::dhcpv6c {

class client_test : public ::testing::Test {
protected:
    client_test() { host.now = &now; }

    // Runs the client at each time that it asks for, up to `until`.
    void run_until(int64_t until) {
        for (;;) {
            const auto next = machine.run(now);
            if (machine.finished() || !next || *next > until) {
                now = until;
                machine.run(now);
                return;
            }
            now = std::max(now, *next);
        }
    }

    void deliver(byte_vector message, ip_address destination = ip_address::parse("fe80::1").value()) {
        machine.receive({message, server_address(), destination, true}, now);
        machine.run(now);
    }

    // The last message that the client sent, which must be of this type.
    const sent_message& last(dhcpv6_type type) {
        EXPECT_FALSE(host.sent.empty());
        EXPECT_EQ(host.sent.back().type(), type);
        return host.sent.back();
    }

    // Solicits, takes an Advertise of one address and a /56, and binds.
    void bind(byte_vector extra_reply_options = {}) {
        config.ia_pd_mode = request_mode::attempt;
        config.prefix_requests = {{.iaid = 1, .length = 0}};
        run_until(now + 2000);
        const byte_vector leases =
            cat({ia(dhcpv6_code::ia_na, 2, 1000, 1600, ia_address("2001:db8::10", 2000, 3000)),
                 ia(dhcpv6_code::ia_pd, 1, 1000, 1600, ia_prefix("2001:db8:100::", 56, 2000, 3000))});
        deliver(answer(dhcpv6_type::advertise, last(dhcpv6_type::solicit),
                       cat({server_id(1), option(dhcpv6_code::preference, byte_vector{255}), leases})));
        run_until(now + 2000);
        deliver(
            answer(dhcpv6_type::reply, last(dhcpv6_type::request), cat({server_id(1), leases, extra_reply_options})));
        run_until(now + 100);
        ASSERT_TRUE(machine.bound());
    }

    // A Reconfigure that asks for a Renew, with this authentication; a Reconfigure's transaction is zero.
    byte_vector reconfigure_message(byte_view authentication) {
        sent_message to{0, host.sent.back().data, {}};
        to.data[1] = to.data[2] = to.data[3] = 0;
        return answer(dhcpv6_type::reconfigure, to,
                      cat({server_id(1), option(dhcpv6_code::reconfigure_message, byte_vector{5}),
                           option(dhcpv6_code::authentication, authentication)}));
    }

    // The same, signed with a reconfigure key.
    byte_vector keyed_reconfigure(std::span<const uint8_t> key) {
        byte_writer authentication;
        authentication.u8(3).u8(1).u8(0).u64(2).u8(2).zeros(16);
        byte_vector message = reconfigure_message(authentication.view());
        std::ranges::copy(hmac_md5(key, message), message.end() - 16);
        return message;
    }

    int64_t now = 0;
    client_config config;
    client_state state;
    lifetime_clock clock;
    fake_host host;
    client machine{"wan", config, state, host, clock};
};

} // namespace vx::dhcpv6c
