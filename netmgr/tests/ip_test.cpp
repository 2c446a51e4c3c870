// The decisions about addresses, prefixes and hotplug events, without a kernel.
#include "core/blobmsg_json.h"
#include "netmgr/interface/hotplug_queue.h"
#include "netmgr/ip/addressing.h"
#include "netmgr/ip/parse.h"
#include "netmgr/ip/prefix_layout.h"

#include <gtest/gtest.h>

namespace vx::netmgr {
namespace {

constexpr moment now{1000};

owned_blob table(const std::string& json) {
    blob_buf buf;
    EXPECT_TRUE(blobmsg_add_json_from_string(buf, json)) << json;
    return owned_blob{buf.head()};
}

std::string divided(std::string_view prefix, std::vector<prefix_request> requests) {
    std::vector<std::string> shares;
    for (const auto& [name, range] : divide_prefix(*parse_delegated_prefix(prefix, now), std::move(requests)))
        shares.push_back(concat(name, "=", range.to_string()));
    return join(shares, " ");
}

TEST(prefix_layout, large_ranges_come_first_then_weight_then_name) {
    EXPECT_EQ(divided("2001:db8::/56", {{"a", 64}, {"b", 60}, {"c", 60, {}, 5}, {"d", 60}}),
              "a=2001:db8:0:30::/64 b=2001:db8:0:10::/60 c=2001:db8::/60 d=2001:db8:0:20::/60");
}

TEST(prefix_layout, hints_are_aligned_and_give_way_when_taken_or_outside) {
    EXPECT_EQ(divided("2001:db8::/56", {{"a", 60, 0x27}, {"b", 64, 0x2f}, {"c", 64, 0x100}, {"d", 64, 0xff}}),
              "a=2001:db8:0:20::/60 b=2001:db8::/64 c=2001:db8:0:1::/64 d=2001:db8:0:ff::/64");
}

TEST(prefix_layout, a_request_shrinks_until_it_fits_or_is_dropped) {
    EXPECT_EQ(divided("2001:db8::/64", {{"a", 60}, {"b", 64}}), "a=2001:db8::/64");
    EXPECT_EQ(divided("2001:db8::/60,,,excluded=2001:db8::/64", {{"a", 60}, {"b", 64}}),
              "a=2001:db8:0:8::/61 b=2001:db8:0:1::/64");
}

TEST(prefix_layout, positions_need_more_than_32_bits) {
    EXPECT_EQ(divided("2000::/3", {{"a", 48, 0x1'0002'0003'0000}, {"b", 48}}), "a=2001:2:3::/48 b=2000::/48");
}

TEST(prefix_layout, eui64) {
    EXPECT_EQ(eui64_identifier(*mac_address::parse("52:54:00:12:34:56")).to_string(), "::5054:ff:fe12:3456");
}

TEST(delegated_prefix, takes_what_the_client_sends) {
    EXPECT_EQ(parse_delegated_prefix("2001:db8:0:1ff::/56,60,4294967295,30,48,class=isp,other=1,class=", now),
              (prefix_entry{*ip_prefix::parse("2001:db8:0:100::/56"), {}, "isp", {now + 60s, std::nullopt}}));

    for (const std::string& bad : std::vector<std::string>{
             "2001:db8::", "2001:db8::/0", "2001:db8::/65", "10.0.0.0/8",
             "2001:db8::/56,1,2,excluded=2001:db8::", "2001:db8::/56,1,2,class=" + std::string(104, 'x')})
        EXPECT_FALSE(parse_delegated_prefix(bad, now)) << bad;
}

TEST(addressing, names_the_first_bad_option) {
    const std::pair<const char*, std::string_view> cases[] = {
        {R"({"netmask": "33"})", "INVALID_NETMASK"},
        {R"({"netmask": "255.0.255.0"})", "INVALID_NETMASK"},
        {R"({"broadcast": "::1"})", "INVALID_BROADCAST"},
        {R"({"ptpaddr": "peer"})", "INVALID_PTPADDR"},
        {R"({"ipaddr": ["10.0.0.1/33"]})", "INVALID_ADDRESS"},
        {R"({"ip6addr": ["10.0.0.1"]})", "INVALID_ADDRESS"},
        {R"({"ipaddr": ["10.0.0.1"], "gateway": "::1"})", "INVALID_GATEWAY"},
        {R"({"ipaddr": ["10.0.0.1"], "ip6gw": "not looked at"})", ""},
    };
    for (const auto& [json, code] : cases) {
        ip_record record;
        EXPECT_EQ(parse_addressing(record, table(json), {"lan", now}).error_or(""), code) << json;
    }
}

TEST(addressing, lifetimes_of_an_update) {
    const auto life = [](const std::string& members) -> std::optional<lifetime> {
        ip_record record;
        const auto update = table(R"({"ip6addr": [{"ipaddr": "2001:db8::1", )" + members + "}]}");
        if (!parse_addressing(record, update, {.interface = "wan", .now = now, .from_update = true}))
            return std::nullopt;
        return record.addresses.at(0).life;
    };
    EXPECT_EQ(life(R"("preferred": 60)"), (lifetime{now + 60s, now + 60s}));
    EXPECT_EQ(life(R"("preferred": 60, "valid": 4294967295)"), (lifetime{now + 60s, std::nullopt}));
    EXPECT_EQ(life(R"("preferred": 0, "valid": 4000000000)"), (lifetime{now, now + 4000000000s}));
    EXPECT_EQ(life(R"("preferred": 60, "valid": 59)"), std::nullopt);
}

TEST(routes_and_rules, a_bad_value_drops_the_entry) {
    for (const char* json :
         {R"({"disabled": true})", R"({"netmask": "33"})", R"({"target": "::/0"})", R"({"gateway": "x"})",
          R"({"source": "10.0.0.1/40"})", R"({"table": "nowhere"})", R"({"type": "odd"})", R"({"proto": "odd"})"})
        EXPECT_FALSE(parse_route(table(json), AF_INET, now)) << json;

    for (const char* json :
         {R"({"disabled": true})", R"({"tos": 300})", R"({"src": "::1"})", R"({"mark": "1/"})", R"({"uidrange": "1-"})",
          R"({"sport": "65536"})", R"({"ipproto": "nothing"})", R"({"action": "odd"})", R"({"lookup": "nowhere"})"})
        EXPECT_FALSE(parse_rule(table(json), AF_INET)) << json;
}

TEST(routes_and_rules, every_type_of_the_kernel_has_its_name) {
    const auto route = parse_route(table(R"({"target": "10.0.0.0/8", "type": "failed_policy"})"), AF_INET, now);
    const auto rule = parse_rule(table(R"({"action": "failed_policy"})"), AF_INET6);
    ASSERT_TRUE(route && rule);
    EXPECT_EQ(std::tuple(route->entry.type, rule->rule.action), std::tuple(12, 12));
}

TEST(routes_and_rules, host_bits_and_the_main_table_are_dropped) {
    const auto route =
        parse_route(table(R"({"target": "10.1.2.3", "netmask": "255.255.0.0", "table": "main"})"), AF_INET, now);
    EXPECT_EQ(route->entry, route_entry{.target = *ip_prefix::parse("10.1.0.0/16")});
}

TEST(hotplug_queue, merges_events_that_wait) {
    using enum interface_event;
    using events = std::vector<interface_event>;
    struct scene {
        const char* running; // whose "ifup" script runs meanwhile
        events raised;
        events delivered;
    };
    const scene scenes[] = {
        {"other", {ifup, ifupdate, ifupdate}, {ifup}},
        {"other", {ifup, ifdown}, {ifdown}},
        {"other", {ifdown, ifupdate}, {ifupdate}},
        {"wan", {ifup}, {}},
        {"wan", {ifupdate}, {ifupdate}},
        {"wan", {ifdown, ifup}, {ifup}},
        {"wan", {ifdown, ifupdate}, {ifdown}},
    };
    for (const scene& each : scenes) {
        hotplug_queue queue;
        queue.push({each.running, ifup});
        queue.advance();
        for (const interface_event event : each.raised)
            queue.push({"wan", event});

        events delivered;
        while (const auto* next = queue.advance())
            delivered.push_back(next->event);
        EXPECT_EQ(delivered, each.delivered) << "scene " << &each - scenes;
    }
}

TEST(hotplug_queue, keeps_the_order_and_all_update_flags_and_forgets_the_deleted) {
    hotplug_queue queue;
    queue.push({"b", interface_event::ifupdate, updated_addresses});
    queue.push({"gone", interface_event::ifup});
    queue.push({"a", interface_event::ifup});
    queue.push({"b", interface_event::ifupdate, updated_data});
    queue.forget("gone");

    EXPECT_EQ(*queue.advance(),
              (hotplug_queue::entry{"b", interface_event::ifupdate, updated_addresses | updated_data}));
    EXPECT_EQ(queue.advance()->interface, "a");
    EXPECT_EQ(queue.advance(), nullptr);
}

} // namespace
} // namespace vx::netmgr
