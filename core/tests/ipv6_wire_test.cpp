/*
 * Tests the encoding and decoding of DHCPv6 options, neighbour discovery options, DNS names and
 * HMAC-MD5 against expected bytes. Writers append to a byte_writer, and the readers then go over
 * the same bytes, whole or cut short.
 */
#include "core/ipv6/dhcpv6.h"
#include "core/ipv6/dns_name.h"
#include "core/ipv6/hmac_md5.h"
#include "core/ipv6/neighbour_discovery.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(ipv6_wire, dhcpv6_options_nest_and_end_at_a_truncated_one) {
    byte_writer out;
    {
        // The outer length is known only when the scope closes, hence the block. It comes to 6:
        // the inner option's 4-byte header and its 2 bytes.
        const dhcpv6_option_scope outer{out, dhcpv6_code::ia_na};
        put_option(out, dhcpv6_code::status_code, bytes_of("ab"));
    }
    put_option(out, dhcpv6_code::rapid_commit);
    EXPECT_EQ(to_hex(out.view()), "00030006000d00026162000e0000");
    EXPECT_TRUE(dhcpv6_options{out.view()}.well_formed());

    // An option with code 1 that announces two bytes and has one. The options before it can still
    // be found, but not this one.
    out.u16(1).u16(2).u8(0);
    const dhcpv6_options options{out.view()};
    EXPECT_FALSE(options.well_formed());
    EXPECT_TRUE(options.find(dhcpv6_code::rapid_commit));
    EXPECT_FALSE(options.find(dhcpv6_code::client_id));
}

TEST(ipv6_wire, nd_options_are_padded_and_never_overflow_their_length) {
    byte_writer out;
    // Two header bytes and 7 of text make 9, padded to 16, which is 2 units of 8.
    put_option(out, nd_code::captive_portal, bytes_of("1234567"));
    // 2 + 2039 bytes round up to 2048, or 256 units. That is one more than the length byte holds,
    // so nothing is written.
    put_option(out, nd_code::captive_portal, byte_vector(2039));
    EXPECT_EQ(to_hex(out.view()), "25023132333435363700000000000000");
    EXPECT_EQ((*nd_options{out.view()}.begin()).units(), 2U);

    EXPECT_FALSE(nd_options{out.view().first(15)}.well_formed());
    // An option of length 0 would keep a reader on the same spot for ever, so it counts as
    // malformed.
    EXPECT_FALSE(nd_options{out.u8(1).zeros(7).view()}.well_formed());
}

TEST(ipv6_wire, names) {
    // A backslash is an ordinary character here, and the dot at the end adds no empty label.
    EXPECT_EQ(to_hex(encode_dns_name("a\\b.c.").value()), "03615c62016300");
    const std::string label(63, 'x');
    // An empty label, a label of 64 characters, and four labels of 63, which take 4 * 64 + 1 = 257
    // bytes and so exceed the 255 of a name.
    for (const std::string& bad : {concat("a..b"), concat(label, "x"), join(std::vector(4, label), ".")})
        EXPECT_FALSE(encode_dns_name(bad)) << bad;

    // A name may end with the data instead of a zero byte, but not inside a label. Bytes after the
    // zero are not part of it, and compression pointers are refused.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"016101620001", "a.b"}, {"0161", "a"}, {"00", ""}, {"0261", std::nullopt}, {"c000", std::nullopt}};
    for (const auto& [hex, name] : cases) {
        const byte_vector bytes = from_hex(hex).value();
        byte_reader in{bytes};
        EXPECT_EQ(read_dns_name(in), name) << hex;
    }
}

TEST(ipv6_wire, hmac_md5_matches_rfc_2202) {
    EXPECT_EQ(to_hex(hmac_md5(byte_vector(16, 0x0b), bytes_of("Hi There"))), "9294727a3638bb1c13f48ef8158bfc9d");
    // The key of 80 bytes is longer than MD5's block of 64, so it is hashed first.
    EXPECT_EQ(
        to_hex(hmac_md5(byte_vector(80, 0xaa), bytes_of("Test Using Larger Than Block-Size Key - Hash Key First"))),
        "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd");
}

} // namespace
} // namespace vx
