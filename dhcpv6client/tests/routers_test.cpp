#include "core/ipv6/neighbour_discovery.h"
#include "core/text.h"
#include "dhcpv6client/router_advertisements.h"

#include <gtest/gtest.h>

namespace vx::dhcpv6c {
namespace {

const ip_address router = ip_address::parse("fe80::1").value();
const ip_address identifier = ip_address::parse("fe80::aa:bbff:fecc:dd").value();

struct ra_builder {
    uint8_t flags = 0;
    uint16_t lifetime = 1800;
    uint8_t hop_limit = 64;
    uint32_t reachable = 0;
    byte_writer options;

    ra_builder& option(nd_code code, byte_view data) {
        put_option(options, code, data);
        return *this;
    }

    ra_builder& prefix(std::string_view text, uint8_t length, uint8_t prefix_flags, uint32_t valid,
                       uint32_t preferred) {
        byte_writer data;
        data.u8(length).u8(prefix_flags).u32(valid).u32(preferred).u32(0).bytes(ip_address::parse(text)->bytes());
        return option(nd_code::prefix_information, data.view());
    }

    ra_builder& route(std::string_view text, uint8_t length, uint8_t preference, uint32_t lifetime_s, size_t bytes) {
        byte_writer data;
        data.u8(length).u8(preference).u32(lifetime_s).bytes(ip_address::parse(text)->bytes().first(bytes));
        return option(nd_code::route_information, data.view());
    }

    ra_builder& dns(std::string_view text, uint32_t lifetime_s) {
        byte_writer data;
        data.u16(0).u32(lifetime_s).bytes(ip_address::parse(text)->bytes());
        return option(nd_code::dns_servers, data.view());
    }

    [[nodiscard]] byte_vector bytes() const {
        byte_writer out;
        put_icmpv6_header(out, icmpv6_type::router_advertisement);
        out.u8(hop_limit).u8(flags).u16(lifetime).u32(reachable).u32(0).bytes(options.view());
        return out.take();
    }
};

class routers_test : public ::testing::Test {
protected:
    advertisement_outcome take(const byte_vector& message, int64_t at, ip_address from = router, int hops = 255) {
        const advertisement one{message, from, hops};
        return process_advertisements(state, clock, settings, identifier, std::span{&one, 1}, at);
    }

    std::vector<std::string> routes() const {
        std::vector<std::string> texts;
        for (const client_entry& e : state.ra_routes)
            texts.push_back(strprintf("%s/%u %s %u %d", e.target.to_string().c_str(), e.length,
                                      e.router.to_string().c_str(), e.valid, e.priority));
        return texts;
    }

    client_state state;
    lifetime_clock clock;
    router_settings settings;
};

TEST_F(routers_test, routes_prefixes_and_servers_are_taken_from_an_advertisement) {
    ra_builder ra;
    ra.flags = ra_flag_other | 0x08; // high preference
    ra.reachable = 30000;
    ra.prefix("2001:db8:1::", 64, pio_flag_on_link | pio_flag_autonomous, 7200, 3600)
        .prefix("2001:db8:2::", 64, pio_flag_on_link, 7200, 3600)
        .prefix("2001:db8:3::", 56, pio_flag_autonomous, 7200, 3600)
        .prefix("fe80::", 64, pio_flag_autonomous, 7200, 3600)
        .route("2001:db8:10::", 48, 0x18, 900, 8)
        .route("2001:db8:11::", 64, 0x10, 900, 8) // a reserved preference
        .route("2001:db8:12::", 1, 0x00, 900, 0)  // no room for its prefix
        .route("2001:db8:13::", 72, 0x00, 900, 8)
        .dns("2001:db8::53", 3600);
    const auto outcome = take(ra.bytes(), 0);
    EXPECT_TRUE(outcome.changed);
    EXPECT_TRUE(outcome.router_found);
    EXPECT_EQ(routes(), (std::vector<std::string>{"::/0 fe80::1 1800 384", "2001:db8:1::/64 :: 7200 256",
                                                  "2001:db8:2::/64 :: 7200 256", "2001:db8:10::/48 fe80::1 900 640"}));
    ASSERT_EQ(state.ra_prefixes.size(), 1U);
    EXPECT_EQ(state.ra_prefixes.entries()[0].target.to_string(), "2001:db8:1:0:aa:bbff:fecc:dd");
    EXPECT_EQ(state.ra_routes.entries()[0].ra_flags, ra_flag_other);
    ASSERT_EQ(state.ra_dns.size(), 1U);
    EXPECT_EQ(state.ra_dns.entries()[0].valid, 1800U); // no longer than the router lives
    EXPECT_EQ(std::tuple(state.ra_hop_limit, state.ra_reachable), std::tuple(64, 30000));

    // The same again within the hold-off is no change; a shorter lifetime is.
    EXPECT_FALSE(take(ra.bytes(), 2000).changed);
    ra.lifetime = 600;
    EXPECT_TRUE(take(ra.bytes(), 2500).changed);
}

TEST_F(routers_test, foreign_and_malformed_advertisements_are_dropped) {
    const byte_vector good = ra_builder{}.bytes();
    byte_vector bad_option = ra_builder{}.option(nd_code::mtu, byte_vector(6)).bytes();
    bad_option.push_back(0);
    byte_vector solicitation = good;
    solicitation[0] = 133;
    const std::tuple<byte_vector, ip_address, int> cases[] = {
        {good, router, 64},
        {good, ip_address::parse("2001:db8::1").value(), 255},
        {byte_vector(good.begin(), good.begin() + 12), router, 255},
        {bad_option, router, 255},
        {solicitation, router, 255},
    };
    for (const auto& [message, source, hops] : cases)
        EXPECT_FALSE(take(message, 0, source, hops).changed);
    EXPECT_TRUE(state.ra_routes.empty());
    EXPECT_TRUE(take(good, 0).changed);
}

TEST_F(routers_test, a_router_that_leaves_goes_at_the_next_ageing) {
    take(ra_builder{}.bytes(), 0);
    ra_builder leaving;
    leaving.lifetime = 0;
    take(leaving.bytes(), 1000);
    EXPECT_TRUE(state.ra_routes.empty());
}

TEST_F(routers_test, dns_lifetimes_stay_when_asked) {
    settings.cap_dns_lifetime = false;
    take(ra_builder{}.dns("2001:db8::53", 3600).bytes(), 0);
    EXPECT_EQ(state.ra_dns.entries()[0].valid, 3600U);
}

TEST_F(routers_test, search_domains_and_the_portal_are_plain_text) {
    byte_writer names;
    names.u16(0).u32(600).bytes(from_hex("076578616d706c650000"
                                         "03612a6200"
                                         "00")
                                    .value());
    byte_writer portal;
    portal.text("https://portal.example/");
    take(ra_builder{}
             .option(nd_code::dns_search_list, names.view())
             .option(nd_code::captive_portal, portal.view())
             .bytes(),
         0);
    ASSERT_EQ(state.ra_search.size(), 1U);
    EXPECT_EQ(state.ra_search.entries()[0].aux, "example");
    EXPECT_EQ(state.portal_ra, "https://portal.example/");
}

TEST(solicitations, four_in_a_series_with_the_address_on_the_even_ones) {
    solicitation_series series;
    std::vector<std::pair<bool, bool>> seen;
    for (bool more = true; more;) {
        const bool with_address = series.with_link_address(true);
        more = series.sent();
        seen.emplace_back(with_address, more);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{true, true}, {false, true}, {true, true}, {false, false}}));
    EXPECT_FALSE(series.with_link_address(false));

    carrier_watch carrier;
    EXPECT_FALSE(carrier.report(true));
    EXPECT_FALSE(carrier.report(true));
    EXPECT_TRUE(carrier.report(false));
    EXPECT_TRUE(carrier.report(true));
}

TEST(identifiers, eui64_from_the_hardware_address) {
    EXPECT_EQ(eui64_identifier({{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}})->to_string(), "fe80::211:22ff:fe33:4455");
    EXPECT_FALSE(eui64_identifier({{0x01, 0, 0, 0, 0, 1}}));
    EXPECT_FALSE(eui64_identifier({}));
}

} // namespace
} // namespace vx::dhcpv6c
