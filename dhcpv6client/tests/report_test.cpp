/*
 * Checks what the client tells the outside world and how it takes new settings at run time. One
 * sample state is rendered both as environment variables for the script and as a blob printed as
 * JSON, so the two reports can be compared on the same data. Further tests drive the script
 * scheduler with explicit times and process ids, and feed JSON requests to reconfigure_settings,
 * where a refusal must leave the configuration as it was.
 */
#include "core/blobmsg_json.h"
#include "core/text.h"
#include "dhcpv6client/reconfigure.h"
#include "dhcpv6client/report.h"
#include "dhcpv6client/script.h"

#include <gtest/gtest.h>

namespace vx::dhcpv6c {
namespace {

// Derives the preferred lifetime as half the valid one, rounded down: 3000 gives 1500, and
// 4294967295 gives 2147483647. T1, T2 and the IAID are fixed; callers overwrite what they need to
// differ.
client_entry entry(std::string_view target, uint8_t length, uint32_t valid) {
    client_entry e;
    e.target = ip_address::parse(target).value();
    e.length = length;
    e.valid = valid;
    e.preferred = valid / 2;
    e.t1 = 10;
    e.t2 = 20;
    e.iaid = 1;
    return e;
}

client_state sample_state() {
    client_state state;
    state.server_address = ip_address::parse("fe80::5");
    state.dns = {ip_address::parse("2001:db8::53").value(), ip_address::parse("2001:db8::54").value()};
    // Three names in DNS form: "example", "a*b" and "lan". The reports list only the first and
    // last, since a star must not reach the script.
    state.search = from_hex("076578616d706c6500"
                            "03612a6200"
                            "036c616e00")
                       .value();
    // The largest 32-bit value means an infinite lifetime. The environment prints it unsigned,
    // while the JSON shows it as -1.
    client_entry prefix = entry("2001:db8:100::", 56, 4294967295U);
    prefix.iaid = 0x61620000;
    prefix.router = ip_address::parse("2001:db8:100:12::").value();
    prefix.exclusion_length = 64;
    state.ia_pd.update(prefix, 0);
    state.ia_na.update(entry("2001:db8::10", 128, 3000), 0);
    // With a valid lifetime of zero this address appears in neither report.
    state.ia_na.update(entry("2001:db8::11", 128, 0), 0);
    // A default route with zero lifetime: the environment still lists it, but the blob's RA_ROUTES
    // stays empty.
    client_entry route = entry("::", 0, 0);
    route.router = ip_address::parse("fe80::1").value();
    route.priority = 512;
    state.ra_routes.update(route, 0);
    state.custom_options = {{300, {0xab, 0xcd}}};
    state.passthru = {0, 24, 0, 0};
    state.portal_ra = "https://a.example/";
    state.portal_dhcpv6 = "https://b example/"; // a blank: not passed on
    state.ra_mtu = 1480;
    // A MAP-E container: one rule with port parameters, and a border relay.
    state.s46_mape = from_hex("00590017"
                              "01"
                              "10"
                              "18"
                              "c0000200"
                              "38"
                              "20010db80000ff"
                              "005d0004"
                              "06043000"
                              "005a0010"
                              "20010db8000000000000000000000001")
                         .value();
    return state;
}

// Returns the text after the equals sign. The "<unset>" marker keeps a variable that is absent
// apart from one that is present but empty, such as RA_ADDRESSES. Matching the name together with
// "=" stops it from matching a longer name.
std::string variable(const std::vector<std::string>& environment, std::string_view name) {
    for (const std::string& entry : environment)
        if (entry.starts_with(concat(name, "=")))
            return entry.substr(name.size() + 1);
    return "<unset>";
}

TEST(report, the_environment_lists_the_state) {
    const client_state state = sample_state();
    const auto bound = script_environment({state, "BOUND", true});
    // MAPE shows the container decoded: 0x10 is 16 embedded address bits, 0x18 the IPv4 length 24
    // and 0x38 the IPv6 length 56, whose seven bytes end in ff and so print as ff00. The port
    // parameters 06 04 3000 give offset 6, PSID length 4 and PSID 3, the top four bits of 0x3000.
    // The portal is unset because the blank spoils the DHCPv6 one, and the router's is not used in
    // its place.
    const std::pair<const char*, const char*> cases[] = {
        {"SERVER", "fe80::5"},
        {"RDNSS", "2001:db8::53 2001:db8::54"},
        {"DOMAINS", "example lan"},
        {"PREFIXES", "2001:db8:100::/56,2147483647,4294967295,10,20,class=61620000,excluded=2001:db8:100:12::/64"},
        {"ADDRESSES", "2001:db8::10/128,1500,3000,10,20"},
        {"RA_ROUTES", "::/0,fe80::1,0,512"},
        {"RA_ADDRESSES", ""},
        {"OPTION_300", "abcd"},
        {"PASSTHRU", "00180000"},
        {"CAPTIVE_PORTAL_URI", "<unset>"},
        {"RA_MTU", "1480"},
        {"MAPE",
         "fmr,type=map-e,ealen=16,prefix4len=24,prefix6len=56,ipv4prefix=192.0.2.0,ipv6prefix=2001:db8:0:ff00::,"
         "offset=6,psidlen=4,psid=3,br=2001:db8::1, "},
        {"MAPT", "<unset>"},
    };
    for (const auto& [name, value] : cases)
        EXPECT_EQ(variable(bound, name), value) << name;

    // Without a binding the lease variables are left out altogether, not sent empty, although the
    // state still holds the entries.
    const auto unbound = script_environment({state, "SOLICIT", false});
    EXPECT_EQ(variable(unbound, "PREFIXES"), "<unset>");
    EXPECT_EQ(variable(unbound, "ADDRESSES"), "<unset>");
}

TEST(report, the_blob_carries_the_same) {
    client_state state = sample_state();
    // Without the blank the DHCPv6 portal is acceptable, and it is reported in preference to the
    // router's.
    state.portal_dhcpv6 = "https://b.example/";
    blob_buf out;
    add_state_blob(out, {state, "BOUND", true});
    // The IAID appears here in decimal: 1633812480 is the 0x61620000 that the environment writes
    // in hex.
    const std::string json = blobmsg_format_json(out.head()).value_or("");
    for (const char* part : {R"("DHCPV6_STATE":"BOUND")", R"("DOMAINS":["example","lan"])",
                             R"("CAPTIVE_PORTAL_URI":"https://b.example/")", R"("OPTION_300":"abcd")", R"("valid":-1)",
                             R"("iaid":1633812480,"excluded":"2001:db8:100:12::","excluded_length":64)",
                             R"("ADDRESSES":[{"target":"2001:db8::10")", R"("RA_ROUTES":[],)",
                             R"("br":"2001:db8::1","offset":6,"psidlen":4,"psid":3)"})
        EXPECT_TRUE(json.contains(part)) << part << "\n" << json;

    blob_buf unbound;
    add_state_blob(unbound, {state, "INVALID_STATE", false});
    EXPECT_FALSE(blobmsg_format_json(unbound.head()).value_or("").contains("PREFIXES"));
}

TEST(script, a_new_run_ends_the_old_and_keeps_what_is_left_of_its_wait) {
    script_schedule schedule;
    // "ra-updated" waits 10 s; "bound" 4 s later runs 6 s after that.
    auto first = schedule.next("ra-updated", 10, false, 100);
    EXPECT_EQ(std::tuple(first.action, first.delay, first.terminate), std::tuple("ra-updated", 10, 0));
    schedule.started(first, 41, false, 100);
    // The first wait would end at 110, so at 104 there are 6 s left; these count, not the 10 s
    // asked for. Process 41 is named as the one to end.
    auto second = schedule.next("bound", 10, true, 104);
    EXPECT_EQ(std::tuple(second.action, second.delay, second.terminate), std::tuple("bound", 6, 41));
    schedule.started(second, 42, true, 104);

    // "ra-updated" 3 s into the wait of "bound": "bound" runs at once.
    auto third = schedule.next("ra-updated", 1, false, 107);
    // The waiting "bound" was started with its keep argument true, so it displaces the new action
    // and loses the rest of its wait.
    EXPECT_EQ(std::tuple(third.action, third.delay, third.terminate), std::tuple("bound", 0, 42));
    schedule.started(third, 43, false, 107);
    // Started with false, the run leaves nothing pending for a later call to bring back.
    EXPECT_EQ(schedule.pending(), "");
    // The end of the replaced process 42 may be noticed only after 43 has started, and must not
    // clear the newer child.
    schedule.ended(42);
    EXPECT_EQ(schedule.child(), 43);
    schedule.ended(43);
    // With no child left there is nothing to end, which 0 expresses.
    EXPECT_EQ(schedule.next("x", 1, false, 200).terminate, 0);
}

owned_blob request(zstring_view json) {
    blob_buf buf;
    EXPECT_TRUE(blobmsg_add_json_from_string(buf, json));
    // The buffer is local to this function, so the caller gets a copy that it owns.
    return blob_memdup(buf.head());
}

TEST(reconfigure, a_request_is_checked_whole_before_it_is_applied) {
    client_config config;
    config.send_options = {{500, {1}}};
    // The first request has a valid dscp ahead of a bad option, which shows whether anything is
    // applied before the whole is checked. DSCP has six bits, so 64 is just out of range, and the
    // string "5" is refused for its type. An empty request is an error too.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"dscp":5,"opt_send":["dns:nowhere"]})", "Invalid argument"},
        {R"({"dscp":64})", "Invalid DSCP value"},
        {R"({"dscp":"5"})", "Invalid DSCP value"},
        {R"({"sk_prio":7})", "Invalid SK priority value"},
        {R"({"req_addresses":"all"})", "Invalid IA_NA Request Addresses mode"},
        {R"({"msg_solicit":{}})", "Invalid argument"},
        {R"({"msg_solicit":{"timeout_init":0}})", "Invalid retransmission Initial Timeout value"},
        {R"({"msg_renew":{"colour":1}})", "Invalid argument"},
        {R"({"rand_factor":5})", "Invalid Random Factor value"},
        {R"({"irt_min":0})", "Invalid Minimum Information Refresh Time value"},
        {R"({"auth_protocol":"Magic"})", "Invalid Authentication protocol"},
        {R"({"opt_requested":[1,"2"]})", "Invalid requested option"},
        {R"({})", "Invalid argument"},
    };
    for (const auto& [json, message] : refused) {
        const auto outcome = reconfigure_settings(config, request(json));
        // Success would read as an empty message and so fail the comparison.
        EXPECT_EQ(outcome.error_or(""), message) << json;
    }
    // Neither the valid dscp from the first request nor any change to the option list has got
    // through.
    EXPECT_EQ(config.dscp, 0);
    EXPECT_EQ(config.send_options.size(), 1U);

    const auto applied = reconfigure_settings(
        config, request(R"({"dscp":5,"opt_send":["dns:2001:db8::1"],"req_prefixes":60,"msg_rebind":{"rc_max":3},)"
                        R"("opt_unicast":true,"auth_protocol":"ConfigurationToken","auth_token":"t"})"));
    ASSERT_TRUE(applied);
    EXPECT_TRUE(applied->restart);
    EXPECT_EQ(config.dscp, 5);
    // The new list replaces the old one: option 500 is gone and only the DNS address remains.
    EXPECT_EQ(config.send_options,
              (std::vector<raw_option>{{23, from_hex("20010db8000000000000000000000001").value()}}));
    // A bare number asks for one prefix of that length and also turns prefix delegation on.
    EXPECT_EQ(config.prefix_requests.size(), 1U);
    EXPECT_EQ(config.ia_pd_mode, request_mode::attempt);
    EXPECT_EQ(config.row(exchange::rebind)->max_count, 3);
    // The flag is named for the opposite sense of the setting, yet true sets it.
    EXPECT_NE(config.flags & flag_ignore_unicast, 0U);
    EXPECT_EQ(config.auth_token, "t");

    // Changing only the release setting takes effect without restarting the exchange.
    const auto release_only = reconfigure_settings(config, request(R"({"release":false})"));
    ASSERT_TRUE(release_only);
    EXPECT_FALSE(release_only->restart);
    EXPECT_FALSE(config.release_on_exit);
}

} // namespace
} // namespace vx::dhcpv6c
