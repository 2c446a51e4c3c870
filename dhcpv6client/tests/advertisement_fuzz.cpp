// Whatever routers send: advertisements may neither crash the client nor put anything unsafe into its report.
// The input is one or more advertisements, each after a byte with its length.
#include "core/check.h"
#include "core/text.h"
#include "dhcpv6client/report.h"
#include "dhcpv6client/router_advertisements.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vx;
    using namespace vx::dhcpv6c;
    client_state state;
    lifetime_clock clock;
    const router_settings settings{.hold_off = 3, .cap_dns_lifetime = (size & 1) != 0, .point_to_point = false};
    const ip_address identifier = ip_address::parse("fe80::1:2:3:4").value();
    const ip_address router = ip_address::parse("fe80::1").value();

    std::vector<advertisement> messages;
    byte_reader in{{data, size}};
    while (!in.empty()) {
        const size_t length = in.u8() * 8u;
        byte_view message = in.bytes(std::min(length, in.remaining()));
        messages.push_back({message, router, 255});
    }
    for (int round = 0; round < 2; ++round)
        process_advertisements(state, clock, settings, identifier, messages, round * 5000);

    for (const client_entry& entry : state.ra_search)
        VX_CHECK(is_plain_name(entry.aux));
    // Every value is words of printable text; only the portal's address, a URI, may hold characters like "*".
    for (const std::string& variable : script_environment({state, "SOLICIT", false})) {
        const auto [name, value] = split_once(variable, '=');
        for (const char c : value.value_or(""))
            VX_CHECK(static_cast<unsigned char>(c) >= ' ' && static_cast<unsigned char>(c) < 0x7f &&
                     (name == "CAPTIVE_PORTAL_URI" || (c != '*' && c != '?')));
    }
    blob_buf blob;
    add_state_blob(blob, {state, "SOLICIT", false});
    return 0;
}
