// Router advertisements as they are built and forwarded, and the prefixes remembered for deprecation.
#include "core/ipv6/neighbour_discovery.h"
#include "ipv6server/router/advertisement.h"
#include "ipv6server/tests/fixtures.h"

#include <gtest/gtest.h>

namespace vx::dorozo {
namespace {

using namespace testing;

// Reads a built message back into comparable fields, so the tests check the bytes on the wire and
// not the builder's input. Options it has no fields for still appear in codes, in order.
struct parsed_ra {
    uint8_t flags = 0;
    uint16_t lifetime = 0;
    std::vector<nd_code> codes;
    std::vector<std::string> pios; // "prefix/length flags valid preferred"
    std::vector<std::string> routes;
    std::optional<uint32_t> dns_lifetime;

    explicit parsed_ra(byte_view message) {
        byte_reader in{message};
        // Passes over the ICMPv6 type, code, checksum and hop limit, five bytes in all, to reach
        // the flags.
        in.skip(5);
        flags = in.u8();
        lifetime = in.u16();
        for (const nd_option& option : nd_options{message.subspan(router_advertisement_size)}) {
            codes.push_back(option.code);
            byte_reader data{option.data};
            if (option.code == nd_code::prefix_information) {
                const uint8_t length = data.u8();
                const uint8_t pio_flags = data.u8();
                const uint32_t valid = data.u32();
                const uint32_t preferred = data.u32();
                // Four reserved bytes stand between the preferred lifetime and the prefix.
                data.skip(4);
                pios.push_back(strprintf("%s/%u %02x %u %u", read_ipv6_address(data).to_string().c_str(), length,
                                         pio_flags, valid, preferred));
            } else if (option.code == nd_code::dns_servers) {
                data.skip(2);
                dns_lifetime = data.u32();
            } else if (option.code == nd_code::route_information) {
                const uint8_t length = data.u8();
                // One byte of preference and four of lifetime, neither of which is checked here.
                data.skip(5);
                // A route option may carry fewer than 16 prefix bytes, for instance 8 for a /56.
                // The zero-filled buffer supplies the rest.
                byte_vector prefix(16);
                std::ranges::copy(data.rest(), prefix.begin());
                routes.push_back(strprintf("%s/%u", ip_address::from_bytes(prefix)->to_string().c_str(), length));
            }
        }
    }
};

// One fixture serves several builds in a row: pio keeps its contents between them, which is what
// the deprecation tests rely on. Tests change settings, routes, random and sent before calling
// build().
class advertisement_test : public ::testing::Test {
protected:
    // An empty address list also sets stopping, so build({}) yields the final advertisement.
    ra_output build(std::span<const dorozo_address> addresses, int64_t now = test_now) {
        ra_input input{.settings = settings,
                       .ifname = "br-lan",
                       .dhcpv6_enabled = false,
                       .addresses = addresses,
                       .stopping = addresses.empty(),
                       .hardware_address = mac_address::parse("02:00:00:00:00:01").value(),
                       .device_hop_limit = 64,
                       .have_link_local = true,
                       .dns_address = ip_address::parse("fd00::1"),
                       .resolver_domain = "lan",
                       .routes = routes,
                       .now = now,
                       .random = random,
                       .sent = sent};
        return ra_build_advertisement(input, pio);
    }

    interface_settings settings;
    pio_state pio;
    std::vector<kernel_route> routes;
    uint32_t random = 123456789;
    // Past the initial advertisements, so the normal interval applies; the interval test sets 0 to
    // get the initial phase.
    unsigned sent = 5;
};

TEST_F(advertisement_test, options_come_in_order_and_prefixes_have_their_flags) {
    settings.ra_pref64 = parse_pref64("64:ff9b::/96");
    settings.dnr = {parse_dnr("1 dns.example 2001:db8::53 alpn=dot port=853").value()};
    settings.captive_portal_uri = "https://portal.example/";
    // These lines have the layout of /proc/net/ipv6_route, with prefix lengths in hexadecimal. The
    // first is a default route through eth1; in the second, 38 means /56.
    routes = {*parse_ipv6_route_line("00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                                     "fe800000000000000000000000000001 00000400 00000001 00000000 00000003 eth1"),
              *parse_ipv6_route_line("20010db8000000000000000000000000 38 00000000000000000000000000000000 00 "
                                     "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200 lo")};
    const std::vector addresses = {address("2001:db8::1/56"), address("2001:db8:1:0:1::1/80")};
    const parsed_ra ra{build(addresses).message};

    // The two addresses give two prefix options, and the whole order is compared, so an option
    // that is added, lost or moved fails here.
    EXPECT_EQ(ra.codes, (std::vector{nd_code::source_link_address, nd_code::mtu, nd_code::prefix_information,
                                     nd_code::prefix_information, nd_code::route_information, nd_code::dns_servers,
                                     nd_code::dns_search_list, nd_code::pref64, nd_code::encrypted_dns,
                                     nd_code::advertisement_interval, nd_code::captive_portal}));
    // A /56 is announced as a /64 for addresses; an /80 never gets the autonomous flag.
    EXPECT_EQ(ra.pios, (std::vector<std::string>{"2001:db8::/64 c0 5400 2700", "2001:db8:1:0:1::/80 80 5400 2700"}));
    // The route option keeps the real length of 56, although the same prefix is announced as a /64
    // above.
    EXPECT_EQ(ra.routes, std::vector<std::string>{"2001:db8::/56"});
    EXPECT_EQ(ra.flags, ra_flag_other);
    EXPECT_EQ(ra.lifetime, 1800);
}

TEST_F(advertisement_test, only_a_unique_local_prefix_or_no_default_route_announces_no_router) {
    // Four steps: a default route with only a unique local prefix gives 0, with a global prefix
    // 1800; without the route the global prefix gives 0 too. Last, ra_default at 1 gives 1800 for
    // the unique local prefix although the route list is empty.
    const std::vector ula = {address("fd00:1::1/64")};
    routes = {*parse_ipv6_route_line("00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                                     "fe800000000000000000000000000001 00000400 00000001 00000000 00000003 eth1")};
    EXPECT_EQ(parsed_ra{build(ula).message}.lifetime, 0);
    const std::vector global = {address("2001:db8::1/64")};
    EXPECT_EQ(parsed_ra{build(global).message}.lifetime, 1800);
    routes.clear();
    EXPECT_EQ(parsed_ra{build(global).message}.lifetime, 0);
    settings.ra_default = 1;
    EXPECT_EQ(parsed_ra{build(ula).message}.lifetime, 1800);
}

TEST_F(advertisement_test, a_prefix_that_disappears_is_deprecated_until_its_lifetime_ends) {
    const std::vector addresses = {address("2001:db8::1/64"), address("2001:db8:2::1/64")};
    build(addresses);
    EXPECT_EQ(pio.list.size(), 2U);
    // Reads the flag and resets it, so that the later check proves the second build set it again.
    EXPECT_TRUE(std::exchange(pio.changed, false));

    const std::vector remaining_addresses = {address("2001:db8:2::1/64", 9000, 9000)};
    const parsed_ra deprecated{build(remaining_addresses, test_now + 10).message};
    // The message puts live prefixes before deprecated ones, while pio.list keeps its order of
    // arrival: the withdrawn prefix is still entry 0.
    EXPECT_EQ(deprecated.pios, (std::vector<std::string>{"2001:db8:2::/64 c0 5400 2700", "2001:db8::/64 c0 0 0"}));
    EXPECT_EQ(pio.list[1].stale_since, 0);
    // The end is counted from the build that first missed the prefix, at test_now + 10, plus the
    // 5400 seconds last announced as valid.
    EXPECT_EQ(pio.list[0].stale_since, test_now + 10 + 5400);
    EXPECT_TRUE(pio.changed);

    // The final advertisement announces everything as gone; after the valid lifetime the entry is cleared.
    const parsed_ra final_ra{build({}, test_now + 20).message};
    EXPECT_EQ(final_ra.pios, (std::vector<std::string>{"2001:db8::/64 c0 0 0", "2001:db8:2::/64 c0 0 0"}));
    EXPECT_EQ(final_ra.lifetime, 0);
    build(remaining_addresses, test_now + 6000);
    // The first prefix ended at test_now + 5410, before this build at test_now + 6000, so it is
    // gone. The second was announced as gone in the final advertisement but has an address again,
    // so its stale_since is 0.
    EXPECT_EQ(pio.list, (std::vector<announced_prefix>{{*ip_address::parse("2001:db8:2::"), 64, 0}}));
}

TEST_F(advertisement_test, a_deprecated_prefix_counts_with_lifetimes_no_longer_than_the_configured_ones) {
    settings.max_valid_lifetime = 600;
    settings.max_preferred_lifetime = 300;
    build(std::vector{address("2001:db8::1/64")});
    const parsed_ra ra{build(std::vector{address("fd00::1/64")}, test_now + 10).message};
    EXPECT_EQ(ra.pios, (std::vector<std::string>{"fd00::/64 c0 600 300", "2001:db8::/64 c0 0 0"}));
    // The DNS lifetime follows the configured 600: neither the zero sent for the deprecated prefix
    // nor the 5400 seen with default settings shows up.
    EXPECT_EQ(ra.dns_lifetime, 600U);
}

TEST_F(advertisement_test, intervals_stay_within_their_bounds) {
    const std::vector addresses = {address("2001:db8::1/64")};
    // The smallest and largest draws, plus the two on either side of the top bit, where arithmetic
    // on a signed or narrower type would go wrong.
    for (const uint32_t draw : {0U, 1U, 0x7fffffffU, 0x80000000U, 0xffffffffU}) {
        random = draw;
        // With nothing sent yet the delay is capped at 16 seconds; from the fifth on it lies
        // between 200 and 600 seconds, the upper end excluded.
        sent = 0;
        EXPECT_LE(build(addresses).delay, std::chrono::milliseconds{16000}) << draw;
        sent = 5;
        const auto delay = build(addresses).delay;
        EXPECT_GE(delay, std::chrono::milliseconds{200000}) << draw;
        EXPECT_LT(delay, std::chrono::milliseconds{600000}) << draw;
    }
    // A valid lifetime shorter than the minimum interval: 500 ms above the minimum.
    const std::vector short_lived = {address("2001:db8::1/64", 50, 100)};
    // random still holds 0xffffffff from the last pass of the loop and sent is 5, so this checks
    // the upper end of the narrow range.
    const auto delay = build(short_lived).delay;
    EXPECT_GE(delay, std::chrono::milliseconds{200000});
    EXPECT_LT(delay, std::chrono::milliseconds{200500});
}

TEST_F(advertisement_test, nothing_is_sent_without_a_link_local_address) {
    ra_input input{.settings = settings, .ifname = "br-lan", .have_link_local = false, .now = test_now};
    const ra_output output = ra_build_advertisement(input, pio);
    EXPECT_TRUE(output.message.empty());
    // A delay is returned even without a message, so the caller has a time for its next try.
    EXPECT_GT(output.delay.count(), 0);
}

TEST_F(advertisement_test, forwarded_advertisements_are_rewritten_for_each_interface) {
    settings.dns = {*ip_address::parse("2001:db8::53")};
    const std::vector addresses = {address("2001:db8::1/64")};
    // An advertisement built here stands in for one received from upstream. It carries
    // 2001:db8::53, so that there is a DNS address to replace.
    const byte_vector received = build(addresses).message;
    const std::vector<ip_address> dns = {*ip_address::parse("fd00::53")};
    const ra_forward_settings target{.ifname = "lan2",
                                     .hardware_address = mac_address::parse("02:00:00:00:00:02").value(),
                                     .ra_flags = ra_flag_managed,
                                     .dhcpv6_relay = false,
                                     .dns_configured = true,
                                     .dns = dns,
                                     .dns_address = std::nullopt,
                                     .ra_mtu = 1400};
    const byte_vector forwarded = ra_rewrite_forwarded(received, target).value();
    const parsed_ra ra{forwarded};
    EXPECT_EQ(ra.flags, ra_flag_managed | ra_flag_proxy);
    // The flags go from c0 to 40: the on-link bit is cleared and the autonomous bit stays, while
    // both lifetimes pass through unchanged.
    EXPECT_EQ(ra.pios, std::vector<std::string>{"2001:db8::/64 40 5400 2700"});
    const std::string hex = to_hex(forwarded);
    // Type 1, length 1 in units of eight bytes, then the target's hardware address.
    EXPECT_NE(hex.find("0101020000000002"), std::string::npos) << "our own link-layer address";
    EXPECT_NE(hex.find(to_hex(dns[0].bytes())), std::string::npos);
    // Type 5, length 1, two reserved bytes, then 0x578, which is 1400.
    EXPECT_NE(hex.find("0501000000000578"), std::string::npos) << "MTU 1400";

    // Without a DNS address to put in, the advertisement does not go there.
    const ra_forward_settings no_dns{.ifname = "lan3", .dns_configured = true};
    EXPECT_FALSE(ra_rewrite_forwarded(received, no_dns));
    // Options fill whole units of eight bytes, so cutting three bytes breaks the last one; the
    // message is then refused as a whole, not forwarded in part.
    EXPECT_FALSE(ra_rewrite_forwarded(byte_view{received}.first(received.size() - 3), target));
}

} // namespace
} // namespace vx::dorozo
