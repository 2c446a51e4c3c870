// Bytes, text, addresses and options.
#include "core/address.h"
#include "core/options.h"
#include "core/text.h"

#include <gmock/gmock.h>

namespace vx {
namespace {

using testing::ElementsAre;

TEST(bytes, what_is_written_is_read_back_and_an_overrun_sticks) {
    byte_writer out;
    // The u8 sits at offset 0 and align(4) pads with zeros to offset 4, where u16(0) keeps room
    // for the patch below. Numbers are big-endian unless told otherwise, so only 0x0a0b comes out
    // low byte first, as 0b 0a.
    out.u8(1).align(4).u16(0).u64(0x0102030405060708).number<uint16_t>(0x0a0b, std::endian::little);
    out.patch<uint16_t>(4, 0xfffe);
    EXPECT_EQ(to_hex(out.view()), "01000000fffe01020304050607080b0a");

    byte_reader in{out.view()};
    EXPECT_EQ(in.u8(), 1);
    in.align(4);
    // The patched bytes ff fe, read as a signed big-endian number, are -2.
    EXPECT_EQ(in.number<int16_t>(), -2);
    EXPECT_EQ(in.u64(), 0x0102030405060708U);
    EXPECT_TRUE(in.ok());
    // Two bytes remain, too few for a u32, so the read gives zero. The u8 after it would fit, yet
    // gives zero too, because the first failure sticks.
    EXPECT_EQ(in.u32(), 0U);
    EXPECT_EQ(in.u8(), 0);
    EXPECT_FALSE(in.ok());
}

TEST(text, numbers_must_be_whole_and_in_range) {
    EXPECT_EQ(parse_number<int8_t>("-128"), -128);
    EXPECT_EQ(parse_number<int8_t>("-0"), 0);
    // "-129" is caught by its sign: magnitude 129 negated in eight bits is 127, which is positive.
    // "-256" fails earlier, since 256 does not fit the unsigned magnitude.
    for (const char* text : {"128", "-129", "-256", "", "-", "--1", " 1", "1x", "+1", "0x1"})
        EXPECT_EQ(parse_number<int8_t>(text), std::nullopt) << text;
    EXPECT_EQ(parse_number<uint32_t>("-1"), std::nullopt);
    EXPECT_EQ(parse_number<uint32_t>("4294967295"), UINT32_MAX);
    EXPECT_EQ(parse_number<int>("-0x1f", any_base), -31);
    EXPECT_EQ(parse_number<int>("010", any_base), 8);
}

TEST(text, splitting_quoting_and_formatting) {
    EXPECT_THAT(split(",a,,b", ','), ElementsAre("", "a", "", "b"));
    EXPECT_THAT(split_words("  a \tb "), ElementsAre("a", "b"));
    EXPECT_EQ(trim(" \n"), "");
    EXPECT_EQ(shell_quote("it's"), R"('it'\''s')");
    // Taken as a base prefix, "0x" leaves no digits, so the pair is refused.
    EXPECT_EQ(from_hex("0x"), std::nullopt);

    std::string text(300, 'x');
    errno = ENOENT;
    // The argument points into the string being appended to, and the result outgrows the 256-byte
    // buffer. This covers the second formatting pass, where "%m" still needs the caller's errno.
    append_printf(text, "%s %m", text.c_str());
    EXPECT_EQ(text, std::string(600, 'x') + " No such file or directory");
}

TEST(address, prefixes) {
    const std::pair<const char*, const char*> networks[] = {
        {"192.168.1.130/25", "192.168.1.128/25"},
        {"10.1.2.3/255.255.240.0", "10.1.0.0/20"},
        {"10.1.2.3", "10.1.2.3/32"},
        {"10.1.2.3/0", "0.0.0.0/0"},
        {"2001:DB8:0:12ff::1/60", "2001:db8:0:12f0::/60"},
    };
    for (const auto& [text, network] : networks)
        EXPECT_EQ(ip_prefix::parse(text).value().network().to_string(), network);
    for (const char* text : {"", "10.0.0.1/33", "10.0.0.1/", "10.0.0.1/255.0.255.0", "::/129", "10.0.1", "host"})
        EXPECT_FALSE(ip_prefix::parse(text)) << text;

    EXPECT_FALSE(ip_address::parse("::1", AF_INET));
    EXPECT_FALSE(ip_prefix::parse("::/0")->contains(*ip_address::parse("10.0.0.1")));
    EXPECT_TRUE(ip_prefix::parse("fd00::/8")->contains(*ip_prefix::parse("fd12::/48")));
    // The first 124 bits come from fd00::ff and the last four from 1::21, so the final byte joins
    // f and 1.
    EXPECT_EQ(ip_address::parse("fd00::ff")->with_host(124, *ip_address::parse("1::21")).to_string(), "fd00::f1");
}

TEST(address, hardware_addresses) {
    EXPECT_EQ(mac_address::parse("0:1B:2c:03:4:ff").value().to_string(), "00:1b:2c:03:04:ff");
    for (const char* text : {"00:11:22:33:44", "00:11:22:33:44:555", "00:11:22:33:44:", "0x:11:22:33:44:55"})
        EXPECT_FALSE(mac_address::parse(text)) << text;
}

std::string scan(std::string_view line, bool mixed) {
    constexpr long_option long_options[] = {{"out", 'o', true}, {"output-dir", 'd', true}, {"verbose", 'v'}};
    const auto views = split_words(line);
    // Copied because the views have no NUL after each word. argv points into these strings, so
    // they must outlive the scan.
    const std::vector<std::string> words(views.begin(), views.end());
    std::vector<const char*> argv{"tool"};
    for (const std::string& word : words)
        argv.push_back(word.c_str());

    option_scanner options{static_cast<int>(argv.size()), argv.data(), "vo:c::", long_options};
    options.suppress_messages();
    if (mixed)
        options.allow_options_after_operands();
    std::string seen;
    while (const auto option = options.next())
        seen += concat(static_cast<char>(option->key), '(', option->argument, ')');
    return concat(seen, '|', join(options.operands(), " "));
}

TEST(options, scanning) {
    // "--ou" fits both "out" and "output-dir" and is refused, while "--out" matches exactly and
    // "--outp" fits one name only. A lone "-" is an operand and ends the scan.
    const std::pair<const char*, const char*> cases[] = {
        {"-vofile -o -v a -v", "v()o(file)o(-v)|a -v"},
        {"-c -c3 - -v", "c()c(3)|- -v"},
        {"-v -- -o", "v()|-o"},
        {"-x -: -o", "?()?()?()|"},
        {"--out=a --out b --outp c --verb", "o(a)o(b)d(c)v()|"},
        {"--ou=a --verbose=1 --none", "?()?()?()|"},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(scan(line, false), expected) << line;
    EXPECT_EQ(scan("a -v b -- -o", true), "v()|a b -o");
}

} // namespace
} // namespace vx
