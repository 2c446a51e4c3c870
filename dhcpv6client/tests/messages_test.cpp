/*
 * Checks the messages the client builds, what it keeps from servers' leases, and the parsing of
 * user-supplied options and command lines. The fixture tests drive a client through simulated
 * time, with run_until moving the clock in milliseconds and deliver handing it a server's answer,
 * then look at the recorded messages or the shared state. The remaining tests call the parsing and
 * prefix functions directly with tables of inputs, where an empty optional stands for a refusal.
 */
#include "dhcpv6client/command_line.h"
#include "dhcpv6client/option_table.h"
#include "dhcpv6client/prefix_bits.h"
#include "dhcpv6client/tests/client_fixture.h"

namespace vx::dhcpv6c {
namespace {

// Wraps the raw bytes in a sent_message to reuse its option lookup, then reads the option request
// as 16-bit codes. Order is kept, so the comparisons below also pin the order of the codes.
std::vector<uint16_t> requested(const byte_vector& message) {
    const sent_message sent{0, message, {}};
    byte_reader in{sent.option(dhcpv6_code::option_request).value()};
    std::vector<uint16_t> codes;
    while (!in.empty())
        codes.push_back(in.u16());
    return codes;
}

TEST_F(client_test, each_message_requests_the_options_meant_for_it) {
    run_until(10);
    // Solicit adds 82 to this list. Information-request leaves out 67, the prefix exclusion that
    // matters only with delegated prefixes, and ends with 83 and 32.
    const std::vector<uint16_t> stateful = {21, 22, 23, 24, 31, 56, 67, 103};
    const std::pair<exchange, std::vector<uint16_t>> cases[] = {
        {exchange::solicit, {21, 22, 23, 24, 31, 56, 67, 103, 82}},
        {exchange::request, stateful},
        {exchange::renew, stateful},
        {exchange::rebind, stateful},
        {exchange::release, stateful},
        {exchange::information_request, {21, 22, 23, 24, 31, 56, 103, 83, 32}},
    };
    for (const auto& [type, codes] : cases)
        EXPECT_EQ(requested(machine.build_message(type, {}, 0)), codes) << exchange_name(type);
}

TEST_F(client_test, messages_carry_what_the_user_added) {
    // With the strict flag the built-in codes give way to the user's 4000 and 23, yet Solicit
    // still appends 82.
    config.flags = flag_strict_oro | flag_client_fqdn | flag_accept_reconfigure;
    config.requested_options = {4000, 23};
    // The first option is given by number, 0x1f4 being 500, with its value in hex; the second by
    // name, with its value encoded by type.
    config.send_options = {parse_send_option("0x1f4:ABBA").value(), parse_send_option("userclass:a,bc").value()};
    run_until(10);
    const sent_message solicit{0, machine.build_message(exchange::solicit, {1, 2, 3}, 0), {}};
    EXPECT_EQ(requested(solicit.data), (std::vector<uint16_t>{4000, 23, 82}));
    EXPECT_EQ(to_hex(solicit.option(dhcpv6_code{500}).value()), "abba");
    // Each user class is preceded by a 16-bit length: 0001 61 is "a" and 0002 6263 is "bc".
    EXPECT_EQ(to_hex(solicit.option(dhcpv6_code::user_class).value()), "00016100026263");
    // A zero flags byte, then the host name in DNS form: length 6, "router" and the closing zero
    // label.
    EXPECT_EQ(to_hex(solicit.option(dhcpv6_code::client_fqdn).value()), "0006726f7574657200");
    EXPECT_TRUE(solicit.option(dhcpv6_code::reconfigure_accept));
    // The identity association is numbered 2 after the host's interface index; T1 and T2 are zero,
    // as the client leaves them to the server.
    EXPECT_EQ(to_hex(solicit.option(dhcpv6_code::ia_na).value()), "000000020000000000000000");

    const sent_message renew{0, machine.build_message(exchange::renew, {}, 0), {}};
    EXPECT_FALSE(renew.option(dhcpv6_code::reconfigure_accept));
    EXPECT_FALSE(renew.option(dhcpv6_code::ia_na)); // nothing held, nothing to renew
}

TEST_F(client_test, softwire_options_keep_the_first_map_e_and_every_map_t_and_lightweight_one) {
    // Builds the same option twice with consecutive one-byte values, so the stored bytes show
    // which copies were kept: 1 and 2 for MAP-E, 3 and 4 for MAP-T, 5 and 6 for lightweight.
    const auto twice = [](dhcpv6_code code, uint8_t first) {
        return cat({option(code, byte_vector{first}), option(code, byte_vector{static_cast<uint8_t>(first + 1)})});
    };
    bind(cat(
        {twice(dhcpv6_code::s46_map_e, 1), twice(dhcpv6_code::s46_map_t, 3), twice(dhcpv6_code::s46_lightweight, 5)}));
    EXPECT_EQ(to_hex(state.s46_mape), "01");
    EXPECT_EQ(to_hex(state.s46_mapt), "0304");
    EXPECT_EQ(to_hex(state.s46_lw), "0506");
}

TEST_F(client_test, a_delegated_prefix_with_an_exclusion_is_renewed_with_it) {
    // The exclusion is a /64 inside the delegated /56. The 8 bits between the two lengths fit one
    // byte, 0x12.
    const byte_vector exclude = option(dhcpv6_code::pd_exclude, byte_vector{64, 0x12});
    config.ia_pd_mode = request_mode::attempt;
    config.prefix_requests = {{.iaid = 1, .length = 56}};
    run_until(2000);
    const auto& solicit = last(dhcpv6_type::solicit);
    // IAID 1 and zero T1 and T2, then a prefix option (001a) of 0x19 = 25 bytes: zero lifetimes,
    // length 0x38 = 56 and an all-zero address, which asks for a size but no particular prefix.
    EXPECT_EQ(to_hex(solicit.option(dhcpv6_code::ia_pd).value()),
              "000000010000000000000000001a001900000000000000003800000000000000000000000000000000");
    // T1 is 100 s and T2 160 s, which decides when the Renew below is due. Preference 255 in the
    // Advertise lets the client take this server without waiting for others, so the Request is out
    // within 10 ms.
    const byte_vector leases = ia(dhcpv6_code::ia_pd, 1, 100, 160, ia_prefix("2001:db8:100::", 56, 200, 300, exclude));
    deliver(answer(dhcpv6_type::advertise, solicit,
                   cat({server_id(1), option(dhcpv6_code::preference, byte_vector{255}), leases})));
    run_until(now + 10);
    deliver(answer(dhcpv6_type::reply, last(dhcpv6_type::request), cat({server_id(1), leases})));
    ASSERT_EQ(state.ia_pd.size(), 1U);
    // For a delegated prefix the router field holds the excluded prefix: 0x12 fills the last 8
    // bits of the fourth group.
    EXPECT_EQ(state.ia_pd.entries()[0].router.to_string(), "2001:db8:100:12::");
    EXPECT_EQ(state.ia_pd.entries()[0].exclusion_length, 64);

    // Past T1, 100 s in milliseconds, with 100 ms to spare for the Renew to go out.
    run_until(now + 100 * 1000 + 100);
    const auto renewed = last(dhcpv6_type::renew).option(dhcpv6_code::ia_pd).value();
    // The exclusion comes back as it was received: option 0x43 = 67, two bytes long, holding
    // length 0x40 = 64 and the bits 0x12.
    EXPECT_TRUE(to_hex(renewed).ends_with("00430002"
                                          "4012"))
        << to_hex(renewed);
}

TEST_F(client_test, refused_and_unfit_prefixes_are_not_stored) {
    config.ia_pd_mode = request_mode::attempt;
    config.prefix_requests = {{.iaid = 1, .length = 0}};
    run_until(2000);
    // Three of the four must go: the first carries a failure status; the second needs 64 - 30 = 34
    // exclusion bits, or five bytes, and has four; the third has a preferred lifetime longer than
    // its valid one. The last is stored although its neighbours in the same option are refused.
    const byte_vector prefixes =
        ia(dhcpv6_code::ia_pd, 1, 100, 160,
           cat({ia_prefix("2001:db8:100::", 56, 200, 300, status_option(dhcpv6_status::no_prefix_available, "no\n")),
                ia_prefix("2001:d00::", 30, 200, 300, option(dhcpv6_code::pd_exclude, byte_vector{64, 1, 2, 3, 4})),
                ia_prefix("2001:db8:200::", 56, 300, 200), ia_prefix("2001:db8:300::", 60, 200, 300)}));
    deliver(answer(dhcpv6_type::advertise, last(dhcpv6_type::solicit),
                   cat({server_id(1), option(dhcpv6_code::preference, byte_vector{255}), prefixes})));
    ASSERT_EQ(state.ia_pd.size(), 1U);
    EXPECT_EQ(state.ia_pd.entries()[0].target.to_string(), "2001:db8:300::");
}

TEST(prefix_exclusion, bits_follow_the_delegated_prefix_both_ways) {
    const auto prefix = [](std::string_view text) { return ip_prefix::parse(text, AF_INET6).value(); };
    // The bits after the length byte are left-aligned: between /60 and /64 there are four, so 0xa0
    // yields a. An excluded prefix must be longer than the delegated one, hence no result for /64
    // within /64.
    const std::tuple<const char*, byte_vector, std::optional<std::string>> cases[] = {
        {"2001:db8:100::/56", {64, 0x12}, "2001:db8:100:12::/64"},
        {"2001:db8:100::/60", {64, 0xa0}, "2001:db8:100:a::/64"},
        {"2001:db8::/48", {80, 0x12, 0x34}, "2001:db8:0:1234::/64"}, // longer than 64 counts as 64
        {"2001:db8::/48", {64, 0x12}, std::nullopt},                 // too few bits
        {"2001:d00::/30", {64, 1, 2, 3, 4}, std::nullopt},
        {"2001:db8::/64", {64, 0}, std::nullopt},
    };
    for (const auto& [delegated, option, excluded] : cases) {
        const auto found = excluded_prefix(prefix(delegated), option);
        EXPECT_EQ(found ? std::optional{found->to_string()} : std::nullopt, excluded) << delegated;
        // Going back gives the same bytes only when the length was not cut down: an option saying
        // 80 becomes a /64, which would be encoded with 64.
        if (found && option[0] <= 64) {
            EXPECT_EQ(exclusion_option(prefix(delegated), *found), option) << delegated;
        }
    }
}

TEST(send_options, values_are_encoded_by_the_options_type) {
    // The code ends at the first colon, so IPv6 addresses may follow it. Numbers follow C's
    // prefixes, 0x for hex and 0 for octal. Values need matching quotes to be taken as text;
    // otherwise they have to suit the option's type, and codes must fit in 16 bits.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"0x1f4:ABBA", "500 abba"},
        {"202:\"file\"", "202 66696c65"},
        {"202:'it is'", "202 6974206973"},
        {"dns:2001:db8::1,2001:db8::2", "23 20010db8000000000000000000000001"
                                        "20010db8000000000000000000000002"},
        {"vendorclass:00 01:02", "16 000102"},
        {"search:example.org", "24 076578616d706c65036f726700"},
        {"0300:abc", "192 ab"}, // octal, and an odd last digit
        {"300:hello", std::nullopt},
        {"300:'file\"", std::nullopt},
        {"dns:2001:db8::1 x", std::nullopt},
        {"vendorclass:zz", std::nullopt},
        {"sntpservers:1.2.3.4", std::nullopt},
        {"mud_url_v6:a b", std::nullopt}, // a list where one value is allowed
        {"1:00", std::nullopt},           // internal
        {"70000:00", std::nullopt},
        {":00", std::nullopt},
        {"23:", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const auto option = parse_send_option(text);
        // Code and data are joined into one string, so a single comparison covers both as well as
        // the refusal.
        EXPECT_EQ(option ? std::optional{concat(std::to_string(option->code), " ", to_hex(option->data))}
                         : std::nullopt,
                  expected)
            << text;
    }
    std::vector<raw_option> options;
    EXPECT_EQ(add_send_option(options, {7000, {1}}), add_result::added);
    // The code alone makes a duplicate; the differing data does not matter.
    EXPECT_EQ(add_send_option(options, {7000, {2}}), add_result::duplicate);
    // Here the size of the data fills the list, not the number of options, as only one is held.
    EXPECT_EQ(add_send_option(options, {7001, byte_vector(1100)}), add_result::full);
}

TEST(command_line, options_become_settings) {
    const auto parse = [](std::vector<const char*> words) {
        // Supplies the program name that argv[0] normally holds.
        words.insert(words.begin(), "rudir6u");
        return parse_command_line(static_cast<int>(words.size()), words.data());
    };
    const auto settings = parse({"-N", "force",    "-P",    "2001:db8::/56,ab",
                                 "-P", "48:1f",    "-P",    "0",
                                 "-c", "0004abcd", "-r",    "7,8",
                                 "-t", "60",       "-K",    "9",
                                 "-C", "10",       "-E",    "-s",
                                 "/x", "-i",       "::1:2", "wan"});
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->config.ia_na_mode, request_mode::force);
    EXPECT_FALSE(settings->config.allow_slaac_only);
    EXPECT_EQ(settings->config.ia_pd_mode, request_mode::attempt);
    const auto& requests = settings->config.prefix_requests;
    ASSERT_EQ(requests.size(), 3U);
    // The text "ab" after the comma becomes the IAID by its characters, 0x61 and 0x62, padded with
    // zeros on the right. After a colon it is read as hex instead, so 1f is 0x1f; with neither,
    // the third request is numbered 3.
    EXPECT_EQ(std::tuple(requests[0].iaid, requests[0].length, requests[0].hint.to_string()),
              std::tuple(0x61620000U, 56, std::string{"2001:db8::"}));
    EXPECT_EQ(std::tuple(requests[1].iaid, requests[1].length), std::tuple(0x1fU, 48));
    EXPECT_EQ(std::tuple(requests[2].iaid, requests[2].length), std::tuple(3U, 0));
    // The client identifier is stored as a whole option: code 0001, length 0004, then the four
    // bytes given.
    EXPECT_EQ(to_hex(settings->client_id), "000100040004abcd");
    EXPECT_EQ(settings->config.requested_options, (std::vector<uint16_t>{7, 8}));
    EXPECT_EQ(settings->config.row(exchange::solicit)->maximum, 60U);
    // The priority 9 is not kept: the field reads 0 and parsing still succeeds.
    EXPECT_EQ(std::tuple(settings->config.sk_prio, settings->config.dscp), std::tuple(0, 10));
    EXPECT_EQ(settings->script, "");
    // The interface identifier is combined with the link-local prefix.
    EXPECT_EQ(settings->identifier.to_string(), "fe80::1:2");
    EXPECT_EQ(settings->pid_file, "/var/run/rudir6u.wan.pid");

    // Each of these ends with status 1, the help request and the missing interface name included.
    // The pair of -x options fails because 23 and dns are the same code. A successful parse would
    // show up as 0.
    for (const auto& words :
         std::vector<std::vector<const char*>>{{},
                                               {"-N", "all", "wan"},
                                               {"-B", "x", "wan"},
                                               {"-h"},
                                               {"-x", "dns:nowhere", "wan"},
                                               {"-x", "23:2001:db8::1", "-x", "dns:2001:db8::2", "wan"},
                                               {"-P", "/56", "wan"},
                                               {"-c", "0x", "wan"}})
        EXPECT_EQ(parse(words).error_or(0), 1) << (words.empty() ? "" : words[0]);
}

} // namespace
} // namespace vx::dhcpv6c
