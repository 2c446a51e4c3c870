// Options as they are read, and the VLANs that follow from a bridge's table.

#include "core/blobmsg_json.h"
#include "netmgr/device/bridge_vlans.h"
#include "netmgr/device/settings.h"
#include "netmgr/handler_description.h"

#include <gmock/gmock.h>

namespace vx::netmgr {
namespace {

using testing::ElementsAre;

owned_blob json(std::string_view line) {
    return parse_handler_descriptions(line).at(0);
}

std::string accepted(std::string_view options) {
    blob_buf buf;
    dump_device_settings(parse_device_settings(json(options)), buf);
    return blobmsg_format_json(buf.head()).value_or("");
}

TEST(device_options, bad_values_are_skipped_one_by_one) {
    EXPECT_EQ(accepted(R"({"mtu": 60, "mtu6": 1200, "macaddr": "2:3", "rpfilter": "3", "igmpversion": 4, )"
                       R"("mldversion": 0, "multicast_router": -1, "txqueuelen": "9", "promisc": true})"),
              R"({"promisc":true})");
    EXPECT_EQ(accepted(R"({"neighgcstaletime": 9, "rpfilter": "loose", "mtu6": 1280, "mtu": 68, "neighlocktime": -1})"),
              R"({"mtu":68,"mtu6":1280,"rpfilter":2,"neigh4gcstaletime":9,"neigh6gcstaletime":9,"neigh4locktime":-1})");
}

TEST(handler_descriptions, a_line_is_an_object_and_a_bad_pair_spoils_the_schema) {
    const auto found = parse_handler_descriptions("noise\n{\"config\": [[\"a:port\", 5], [\"b\", 1]]}\n{\n[1]\n{}");
    ASSERT_EQ(found.size(), 2U);
    const auto schema = handler_schema::parse(blobmsg_find(found[0], "config"));
    ASSERT_TRUE(schema);
    EXPECT_EQ(schema->get().params[0].name, "a");
    EXPECT_EQ(schema->get().params[1].type, BLOBMSG_TYPE_ARRAY);
    EXPECT_THAT(schema->get().validate, ElementsAre("port", ""));

    for (const char* pairs : {R"([["a", 9]])", R"([["a"]])", R"([[]])", R"([[3, "a"]])", R"(["a"])", "{}"})
        EXPECT_FALSE(handler_schema::parse(blobmsg_find(json(concat("{\"c\":", pairs, "}")), "c"))) << pairs;
}

TEST(handler_descriptions, an_object_may_go_over_lines_and_an_unfinished_one_spoils_no_other) {
    std::string long_line = R"({"name": "long", "config": [["first", 3])";
    while (long_line.size() < 2000)
        long_line += R"(, ["more", 3])";
    long_line += "]}\n";

    const std::pair<std::string, std::vector<std::string>> dumps[] = {
        {"{\"name\": \"a\"}\n{\"name\": \"b\"}", {"a", "b"}},
        {"{\n\t\"name\": \"a\",\n\t\"config\": [\n\t\t[\"x\", 3]\n\t]\n}\n{\"name\": \"b\"}\n", {"a", "b"}},
        {"{\"name\": \"a\",\n{\"name\": \"b\"}\n[\n{\"name\": \"c\"} and the rest\n", {"b", "c"}},
        {"noise\n\n" + long_line + "{\"name\": \"d\"", {"long"}},
    };
    for (const auto& [dump, expected] : dumps) {
        std::vector<std::string> names;
        for (const owned_blob& found : parse_handler_descriptions(dump))
            names.emplace_back(blobmsg_get_string(blobmsg_find(found, "name", BLOBMSG_TYPE_STRING)));
        EXPECT_EQ(names, expected) << dump;
    }
}

std::vector<std::string> changes(const vlan_membership& from, const vlan_membership& to) {
    std::vector<std::string> texts;
    for (const auto& [add, first, last, flags] : from.changes_to(to))
        texts.push_back(add ? format_vlan_port(strprintf("+%d-%d", first, last), flags)
                            : strprintf("-%d-%d", first, last));
    return texts;
}

vlan_membership ranges(const std::vector<std::string>& entries) {
    vlan_membership membership;
    membership.add_ranges(entries);
    return membership;
}

TEST(bridge_vlans, a_port_gets_its_entries_of_the_table) {
    const bridge_vlan table[] = {
        parse_bridge_vlan(json(R"({"device": "br", "vlan": 5, "ports": ["a", "b:t", "c", "br:*"]})")).value(),
        parse_bridge_vlan(json(R"({"device": "br", "vlan": 6, "ports": ["b:t", "c:t*"], "local": false})")).value(),
        parse_bridge_vlan(json(R"({"device": "br", "vlan": 7})")).value(),
    };
    const auto of_port = [&](std::string_view port) {
        vlan_membership wanted;
        wanted.add_port_entries(table, port);
        return changes(vlan_membership::kernel_default(), wanted);
    };
    EXPECT_THAT(of_port("a"), ElementsAre("-1-1", "+5-5:*"));
    EXPECT_THAT(of_port("b"), ElementsAre("-1-1", "+5-6:t"));
    EXPECT_THAT(of_port("c"), ElementsAre("-1-1", "+5-5", "+6-6:t*"));

    vlan_membership own;
    own.add_local_entries(table, "br");
    EXPECT_THAT(changes({}, own), ElementsAre("+5-5:*", "+7-7:t"));

    for (const char* bad : {R"({"device": "br", "vlan": 0})", R"({"device": "br", "vlan": 4095})", R"({"vlan": 1})"})
        EXPECT_FALSE(parse_bridge_vlan(json(bad))) << bad;
}

TEST(bridge_vlans, only_differences_are_sent) {
    EXPECT_THAT(changes({}, ranges({"0x10-20", "30-31:u", "4090-9999", "0-3", "9-8", "4095", "x"})),
                ElementsAre("+16-20:t", "+30-30:*", "+31-31", "+4090-4094:t"));
    EXPECT_THAT(changes(ranges({"10-20", "12:*"}), ranges({"11-21", "13:*"})),
                ElementsAre("-10-10", "+12-12:t", "+13-13:t*", "+21-21:t"));
    EXPECT_THAT(changes(ranges({"10-20"}), ranges({"10-15", "16-20"})), ElementsAre());
}

} // namespace
} // namespace vx::netmgr
