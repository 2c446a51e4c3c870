// Options of an interface, times, static leases, encrypted-DNS records and the other values of the configuration.
#include "core/blobmsg_json.h"
#include "ipv6server/addresses.h"
#include "ipv6server/config/interface_settings.h"
#include "ipv6server/config/values.h"

#include <gtest/gtest.h>

namespace vx::dorozo {
namespace {

owned_blob table(const std::string& json) {
    blob_buf buf;
    EXPECT_TRUE(blobmsg_add_json_from_string(buf, json)) << json;
    return owned_blob{buf.head()};
}

// Takes JSON through the policy and apply_interface_options and starts from default settings, so
// whatever a test leaves out shows its default.
interface_settings parsed(const std::string& json, uint32_t if_mtu = 0) {
    const owned_blob options = table(json);
    std::array<blob_attr, IFACE_ATTR_MAX> slots;
    blobmsg_parse(interface_policy, slots, blobmsg_data(options));
    interface_settings settings;
    apply_interface_options(settings, slots, {.interface = "lan", .maindhcp = false, .full = true, .if_mtu = if_mtu});
    return settings;
}

TEST(configuration, lease_times) {
    // Anything shorter than a minute becomes 60, and a fraction is dropped before the unit
    // applies, so 1.9h is one hour. Zero reports text that cannot be parsed. A value too large
    // stops at UINT32_MAX - 1, because UINT32_MAX itself means infinite.
    const std::pair<std::string_view, uint32_t> cases[] = {
        {"infinite", UINT32_MAX},
        {"30", 60},
        {"0", 60},
        {"90s", 90},
        {"2m", 120},
        {"1.9h", 3600},
        {"12h", 43200},
        {"1d", 86400},
        {"1w", 604800},
        {"2x", 0},
        {"", 0},
        {"h", 0},
        {"-5", 0},
        {"99999999w", UINT32_MAX - 1},
    };
    for (const auto& [text, seconds] : cases)
        EXPECT_EQ(parse_leasetime(text), seconds) << text;
}

TEST(configuration, intervals_lifetimes_and_clamps) {
    struct row {
        std::string json;
        uint32_t min, max, lifetime;
    };
    // The defaults are 200, 600 and 1800. The minimum may not exceed three quarters of the
    // maximum: 450 of 600, 75 of 100, 3 of 4. A lifetime below the maximum interval is raised to
    // it, so 100 becomes 600, but 0 is kept because it means "not a default router".
    const row rows[] = {
        {R"({"ra_maxinterval": 2})", 3, 4, 1800},
        {R"({"ra_mininterval": 500})", 450, 600, 1800},
        {R"({"ra_maxinterval": 100})", 75, 100, 1800},
        {R"({"ra_lifetime": 100})", 200, 600, 600},
        {R"({"ra_lifetime": 0})", 200, 600, 0},
        {R"({"ra_lifetime": 99999, "ra_maxinterval": 99999})", 200, 65535, 65535},
    };
    for (const row& r : rows) {
        const interface_settings settings = parsed(r.json);
        EXPECT_EQ(settings.ra_mininterval, r.min) << r.json;
        EXPECT_EQ(settings.ra_maxinterval, r.max) << r.json;
        EXPECT_EQ(settings.ra_lifetime, r.lifetime) << r.json;
    }
    EXPECT_EQ(parsed(R"({"dhcpv6_hostidlength": 8})").dhcpv6_hostidlength, 12);
    EXPECT_EQ(parsed(R"({"dhcpv6_hostidlength": 80})").dhcpv6_hostidlength, 64);
    EXPECT_EQ(parsed(R"({"dhcpv6_pd_min_len": 70})").dhcpv6_pd_min_len, 62);
    // The reachable time in the same table is out of range as well; only the hop limit is checked
    // here.
    EXPECT_EQ(parsed(R"({"ra_hoplimit": 300, "ra_reachabletime": 4000000})").ra_hoplimit, 255);
    // The MTU is held between 1280, the IPv6 minimum, and the MTU of the interface, which is also
    // the value used when none is configured.
    EXPECT_EQ(parsed(R"({"ra_mtu": 9000})", 1500).ra_mtu, 1500U);
    EXPECT_EQ(parsed(R"({"ra_mtu": 1000})").ra_mtu, 1280U);
    EXPECT_EQ(parsed("{}", 1492).ra_mtu, 1492U);
    EXPECT_EQ(parsed(R"({"ipv6_only_preferred": 10})").ipv6_only_preferred, 300);
    EXPECT_EQ(parsed(R"({"leasetime": "2x"})").leasetime, 43200U) << "an invalid time keeps the default";
}

TEST(configuration, modes_flags_and_lists) {
    const interface_settings settings = parsed(R"({"ra": "server", "dhcpv6": "hybrid", "ndp": "bogus",
        "dhcpv4": "server", "ra_flags": ["managed-config", "home-agent", "bad", "other-config"],
        "ra_preference": "low", "dns": ["2001:db8::1", "::", "192.0.2.1", "junk"], "domain": ["lan.", "example.org"],
        "prefix_filter": "2001:db8:1::1/48", "start": 65500, "limit": 100})");
    EXPECT_EQ(settings.ra, dorozo_mode::server);
    EXPECT_EQ(settings.dhcpv6, dorozo_mode::hybrid);
    EXPECT_EQ(settings.ndp, dorozo_mode::disabled);
    EXPECT_EQ(settings.dhcpv4, dorozo_mode::disabled) << "without maindhcp";
    // 0xa0 is managed (0x80) with home agent (0x20). "other-config" would add 0x40, but it stands
    // after the unknown word.
    EXPECT_EQ(settings.ra_flags, 0xa0) << "the list ends at a word it does not know";
    EXPECT_EQ(settings.ra_preference, -1);
    // The unspecified address, the IPv4 address and the junk are dropped one by one without losing
    // the valid entry.
    EXPECT_EQ(settings.dns, std::vector{*ip_address::parse("2001:db8::1")});
    EXPECT_TRUE(settings.dns_configured);
    // Both domains in DNS wire form: each label follows its length and a zero byte ends each name.
    // The trailing dot of "lan." adds no label.
    EXPECT_EQ(to_hex(settings.search), "036c616e00076578616d706c65036f726700");
    EXPECT_EQ(settings.first_domain, "lan");
    EXPECT_EQ(settings.prefix_filter.to_string(), "2001:db8:1::/48");
    // 65500 plus 100 runs past 65535, so the range does not fit.
    EXPECT_TRUE(settings.pool_invalid);
    // A filter that cannot be parsed falls back to length 0.
    EXPECT_EQ(parsed(R"({"prefix_filter": "nonsense"})").prefix_filter.length, 0);
}

TEST(configuration, static_leases_refuse_any_bad_field) {
    // The part after % in a DUID is an IAID in hexadecimal; without it the lease has no IAID,
    // which differs from an IAID of 0.
    const auto lease = parse_static_lease(
        table(R"({"duid": ["000100011c39cf8810%1f", "0003000102"], "mac": ["00:11:22:33:44:55"], "ip": "192.168.1.123",
                  "name": "printer", "leasetime": "1h"})"));
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->duids[0].iaid, 0x1fU);
    EXPECT_FALSE(lease->duids[1].iaid);
    EXPECT_EQ(lease->hostid, 0x123U) << "the last octet's digits read as hexadecimal";
    EXPECT_EQ(lease->leasetime, 3600U);
    EXPECT_TRUE(parse_static_lease(table(R"({"hostid": "ignore"})"))->hostid_ignore);

    // Each table has a single bad field, so each refusal can be traced to it. "abc" has an odd
    // number of digits, and 123456789 is nine hexadecimal digits, too many for a 32-bit IAID.
    for (const std::string json : {R"({"duid": ["abc"]})", R"({"duid": ["ab%123456789"]})", R"({"duid": ["zz"]})",
                                   R"({"mac": ["00:11"]})", R"({"ip": "300.1.1.1"})", R"({"name": "-bad"})",
                                   R"({"name": "a..b"})", R"({"hostid": "xyz"})", R"({"leasetime": "2x"})"})
        EXPECT_FALSE(parse_static_lease(table(json))) << json;
    EXPECT_TRUE(valid_hostname("host_1.lan."));
    // A label may have at most 63 characters.
    EXPECT_FALSE(valid_hostname(std::string(64, 'a')));
}

TEST(configuration, encrypted_dns_records) {
    const auto record = parse_dnr("100 resolver.example. 2001:db8::53,192.0.2.53 _lifetime=600 port=853 alpn=h2,h3 "
                                  "mandatory=alpn,port dohpath=/dns-query{?dns} no-default-alpn");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->priority, 100);
    EXPECT_EQ(record->lifetime, 600U);
    EXPECT_EQ(record->ipv6.size(), 1U);
    EXPECT_EQ(record->ipv4.size(), 1U);
    // In key order: mandatory (1, 3), alpn, no-default-alpn, port, dohpath.
    EXPECT_EQ(to_hex(record->svc_params), "0000000400010003000100060268320268330002000000030002035500070010"
                                          "2f646e732d71756572797b3f646e737d");
    // Among these, 70000 does not fit 16 bits, mandatory=port names a key that the record lacks,
    // and no-default-alpn takes no value.
    for (const std::string_view bad : {"0 x.example", "70000 x.example", "1 x.example bogus=1", "1 x.example ech=1",
                                       "1 x.example ipv6hint=::1", "1 x.example port=x", "1 x.example mandatory=port",
                                       "1 x.example 2001:db8::zz", "1 x.example no-default-alpn=1"})
        EXPECT_FALSE(parse_dnr(bad)) << bad;
}

TEST(configuration, pref64_and_ntp) {
    const auto pref64 = parse_pref64("64:ff9b::/96");
    ASSERT_TRUE(pref64);
    // The code stands for the prefix length: 0 for /96 and 3 for /48. A /80 has no code and is
    // refused.
    EXPECT_EQ(pref64->length_code, 0);
    EXPECT_EQ(parse_pref64("2001:db8:1:2:3::/48")->length_code, 3);
    // Twelve bytes are kept, and those after the first 48 bits are cleared, so the 2 and 3 of the
    // text disappear.
    EXPECT_EQ(to_hex(parse_pref64("2001:db8:1:2:3::/48")->bytes), "20010db80001000000000000");
    EXPECT_FALSE(parse_pref64("64:ff9b::/80"));

    ntp_servers servers;
    for (const std::string_view text : {"192.0.2.1", "2001:db8::123", "ff05::101", "ntp.example.", "0.0.0.0"})
        add_ntp_server(servers, text);
    EXPECT_EQ(servers.count, 3U);
    EXPECT_EQ(servers.ipv4.size(), 1U);
    EXPECT_EQ(to_hex(servers.suboptions), "0001001020010db8000000000000000000000123"
                                          "00020010ff050000000000000000000000000101"
                                          "0003000d"
                                          "036e7470076578616d706c6500");
}

TEST(configuration, address_lists_change_only_when_it_matters) {
    const dorozo_address base{*ip_address::parse("2001:db8::1"), 64, 4000, 8000, 0, false};
    // Copies base and applies one change, so each check below depends on a single field.
    const auto with = [&](auto change) {
        dorozo_address other = base;
        change(other);
        return address_list{other};
    };
    const address_list before{base};
    // With now at 1000, a preferred end moved from 4000 to 4100 is no change, but one moved back
    // to 3900 is, and so is one that has just been reached.
    EXPECT_FALSE(address_list_changed(before, with([](auto& a) { a.preferred_end += 100; }), 1000));
    EXPECT_FALSE(address_list_changed(before, with([](auto& a) { a.valid_end -= 1; }), 1000)) << "rounding";
    EXPECT_TRUE(address_list_changed(before, with([](auto& a) { a.preferred_end -= 100; }), 1000));
    EXPECT_TRUE(address_list_changed(before, with([](auto& a) { a.preferred_end = 1000; }), 1000));
    EXPECT_TRUE(address_list_changed(before, with([](auto& a) { a.prefix_length = 60; }), 1000));
    EXPECT_TRUE(address_list_changed(before, {}, 1000));

    address_list sorted{base,
                        {*ip_address::parse("fd00::1"), 64, forever, forever, 0, false},
                        {*ip_address::parse("2001:db8:1::1"), 64, forever, forever, 0, false}};
    // The global address preferred forever comes first, and base, preferred only until 4000, falls
    // behind it. The unique local address is last although it too is preferred forever, so scope
    // weighs more than lifetime.
    sort_addresses(sorted, 1000);
    EXPECT_EQ(sorted[0].address, *ip_address::parse("2001:db8:1::1"));
    EXPECT_EQ(sorted[2].address, *ip_address::parse("fd00::1"));
}

} // namespace
} // namespace vx::dorozo
