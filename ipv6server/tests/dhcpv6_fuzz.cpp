// Any datagram that reaches port 547: as a client's message to the server, and as a server's reply to the relay.
#include "core/ulog.h"
#include "ipv6server/dhcpv6/relay.h"
#include "ipv6server/tests/fixtures.h"

// Runs one input through the server's handling of client messages, then through the relay's
// parsing, DNS rewriting and forwarding. Server, hooks and interface are static, so bindings pile
// up from input to input and a failed check may depend on the inputs before it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vx;
    using namespace vx::dorozo;
    using namespace vx::dorozo::testing;

    ulog_open(ulog_stderr, LOG_DAEMON, "fuzz");
    ulog_threshold(LOG_CRIT);
    static server_globals globals;
    static fake_hooks hooks;
    static dhcpv6_server server{globals, hooks};
    static dorozo_interface iface;
    if (iface.addresses.empty()) {
        serve(iface, {address("2001:db8::1/56"), address("fd00::1/64")});
        iface.settings.dhcpv6_assignall = true;
        server.setup(iface, true);
    }
    const byte_view message{data, size};
    dhcpv6_origin origin;
    // The parity of the size picks multicast or unicast, so both are reached without spending an
    // input byte.
    origin.to_multicast = size % 2 == 0;
    if (const auto reply = server.handle(iface, message, origin))
        VX_CHECK(reply->size() >= 4);
    // The pool must stay in order, whatever the clients asked for.
    uint64_t last_na = 0;
    uint64_t last_pd_end = 1;
    for (const dhcpv6_binding& binding : iface.bindings) {
        if (binding.is_na()) {
            VX_CHECK(binding.assigned >= last_na);
            last_na = binding.assigned;
        } else {
            // Delegated blocks must not overlap: after one at 4 of size 4, the next starts at 8 or
            // later. Only the border is exempt.
            VX_CHECK(binding.assigned >= last_pd_end || binding.is_border());
            last_pd_end = binding.assigned + binding.block_size();
        }
    }
    // Moving the clock lets bindings expire between inputs.
    hooks.clock += 7;
    server.sweep(iface);

    if (const auto reply = parse_relay_reply(message)) {
        const std::vector servers = {*ip_address::parse("2001:db8::53")};
        std::ignore = rewrite_relayed_dns(reply->inner, servers);
    }
    std::ignore = relay_forward(message, ip_address::any(AF_INET6), ip_address::any(AF_INET6), 1);
    return 0;
}
