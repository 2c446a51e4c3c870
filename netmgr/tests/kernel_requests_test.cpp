// What the kernel layer decides before it asks the kernel for anything.

#include "core/blobmsg_json.h"
#include "core/files.h"
#include "netmgr/kernel/bonding.h"
#include "netmgr/kernel/bridge.h"
#include "netmgr/kernel/ethtool.h"
#include "netmgr/kernel/link.h"
#include "netmgr/kernel/names.h"
#include "netmgr/kernel/tunnel.h"

#include <gmock/gmock.h>
#include <linux/ethtool.h>
#include <linux/if_tunnel.h>
#include <linux/ip6_tunnel.h>
#include <linux/rtnetlink.h>

namespace vx::netmgr {
namespace {

using namespace std::string_view_literals;

owned_blob json(zstring_view text) {
    blob_buf buf;
    EXPECT_TRUE(blobmsg_add_json_from_string(buf, text)) << text;
    return owned_blob{buf.head()};
}

netlink_attributes link_data(const netlink_message& message) {
    return message.view().attributes<ifinfomsg>().nested(IFLA_LINKINFO).nested(IFLA_INFO_DATA);
}

ethtool_link::mode_set modes(std::initializer_list<size_t> bits) {
    ethtool_link::mode_set set;
    for (const size_t bit : bits)
        set.set(bit);
    return set;
}

TEST(uevents, only_those_of_network_devices_count) {
    const auto moved = parse_net_uevent("move@/devices/virtual/net/new\0ACTION=move\0SUBSYSTEM=net\0"
                                        "DEVPATH_OLD=/devices/virtual/net/old\0INTERFACE=new\0"sv);
    ASSERT_TRUE(moved);
    EXPECT_EQ(std::tuple(moved->name, moved->added, moved->former_name), std::tuple("new", true, "old"));
    EXPECT_FALSE(parse_net_uevent("remove@/x\0SUBSYSTEM=net\0INTERFACE=a"sv).value().added);

    for (const auto ignored : {""sv, "add\0SUBSYSTEM=net\0INTERFACE=a"sv, "change@/x\0SUBSYSTEM=net\0INTERFACE=a"sv,
                               "add@/x\0SUBSYSTEM=queues\0INTERFACE=a"sv, "add@/x\0SUBSYSTEM=net"sv})
        EXPECT_FALSE(parse_net_uevent(ignored)) << ignored;
}

TEST(names, come_from_numbers_built_ins_and_the_file) {
    const std::string file = testing::TempDir() + "rt_tables." + std::to_string(getpid());
    ASSERT_TRUE(write_file(file, "# 7 guest\n100\tguest  # comment\n0x10000 big\n"));

    EXPECT_EQ(system_resolve_rt_table("guest", file), 100U);
    EXPECT_EQ(system_resolve_rt_table("big", file), 65536U);
    EXPECT_EQ(system_resolve_rt_table("4000000000", file), 4000000000U);
    EXPECT_EQ(system_resolve_rt_table("main", "/absent"), 254U);
    EXPECT_EQ(system_resolve_rt_table("other", file), std::nullopt);
    EXPECT_EQ(system_resolve_rt_proto("big", file), std::nullopt);
    EXPECT_EQ(system_resolve_rt_proto("boot", file), RTPROT_BOOT);
    EXPECT_EQ(system_resolve_rt_type("throw"), RTN_THROW);
    EXPECT_EQ(system_resolve_rt_type("failed_policy"), 12);
    EXPECT_EQ(system_resolve_rt_type("odd"), std::nullopt);
    unlink(file.c_str());
}

TEST(link_modes, wishes_narrow_what_is_advertised) {
    const auto all = modes({ETHTOOL_LINK_MODE_100baseT_Half_BIT, ETHTOOL_LINK_MODE_100baseT_Full_BIT,
                            ETHTOOL_LINK_MODE_1000baseT_Full_BIT, ETHTOOL_LINK_MODE_10baseT1S_Half_BIT});
    const ethtool_link link{.speed = 1000, .full_duplex = true, .autoneg = true, .supported = all, .advertising = all};

    EXPECT_EQ(negotiate_as_wished(link, {.speed = 100}).advertising,
              modes({ETHTOOL_LINK_MODE_100baseT_Half_BIT, ETHTOOL_LINK_MODE_100baseT_Full_BIT}));
    EXPECT_EQ(negotiate_as_wished(link, {.duplex = false, .pause = true}).advertising,
              modes({ETHTOOL_LINK_MODE_100baseT_Half_BIT, 100, ETHTOOL_LINK_MODE_Pause_BIT}));
    const ethtool_link forced = negotiate_as_wished(link, {.speed = 100, .duplex = false, .autoneg = false});
    EXPECT_EQ(std::tuple(forced.speed, forced.full_duplex, forced.autoneg), std::tuple(100U, false, false));
}

TEST(link_modes, the_status_shows_the_negotiated_flow_control) {
    const auto ours =
        modes({ETHTOOL_LINK_MODE_10baseT_Half_BIT, ETHTOOL_LINK_MODE_Pause_BIT, ETHTOOL_LINK_MODE_Asym_Pause_BIT});
    const auto theirs = modes({ETHTOOL_LINK_MODE_800000baseVR8_Full_BIT, ETHTOOL_LINK_MODE_Asym_Pause_BIT});
    blob_buf buf;
    dump_link_modes({10, false, true, {}, ours, theirs}, ethtool_pause{.autoneg = true}, buf);

    EXPECT_EQ(blobmsg_format_json(buf.head()),
              R"({"link-advertising":["10baseT-H"],"link-partner-advertising":["800000baseVR8-F"],"link-supported":[],)"
              R"("speed":"10H","autoneg":true,"flow-control":{"autoneg":true,"supported":[],)"
              R"("link-advertising":["pause","asym_pause"],"link-partner-advertising":["asym_pause"],)"
              R"("negotiated":["rx"]}})");
}

TEST(switch_ports, a_conduit_is_chosen_by_index) {
    const netlink_message message = conduit_message(7, 3);
    EXPECT_EQ(message.view().header<ifinfomsg>().value().ifi_index, 7);
    EXPECT_EQ(message.view().attributes<ifinfomsg>().nested(IFLA_LINKINFO).string(IFLA_INFO_KIND), "dsa");
    EXPECT_EQ(link_data(message).get<uint32_t>(IFLA_DSA_CONDUIT), 3U);
}

TEST(bridges, multicast_intervals_follow_from_the_one_that_is_given) {
    EXPECT_FALSE(link_data(bridge_message("br", {})).has(IFLA_BR_MCAST_MEMBERSHIP_INTVL));

    const netlink_message message = bridge_message("br", {.multicast_router = 2, .query_interval = 6002});
    const netlink_attributes data = link_data(message);
    EXPECT_EQ(data.get<uint64_t>(IFLA_BR_MCAST_MEMBERSHIP_INTVL), 13004U);
    EXPECT_EQ(data.get<uint64_t>(IFLA_BR_MCAST_QUERIER_INTVL), 12504U);
    EXPECT_EQ(data.get<uint64_t>(IFLA_BR_MCAST_STARTUP_QUERY_INTVL), 1500U);
    EXPECT_EQ(data.get<uint8_t>(IFLA_BR_MCAST_ROUTER), 2);
    EXPECT_FALSE(data.has(IFLA_BR_MCAST_QUERY_RESPONSE_INTVL));
}

TEST(bonds, each_policy_gets_its_own_settings) {
    const auto written = [](const bonding_config& config) {
        std::string text;
        for (const auto& [file, value] : bonding_settings(config))
            text += concat(file, "=", value, " ");
        return text;
    };
    bonding_config config{.policy = bonding_policy::lacp,
                          .xmit_hash_policy = "layer3+4",
                          .lacp_rate = "fast",
                          .monitor_interval = 100,
                          .arp_validate = "all",
                          .updelay = 200};
    EXPECT_EQ(written(config), "mode=802.3ad all_slaves_active=0 xmit_hash_policy=layer3+4 ad_actor_sys_prio=65535 "
                               "lacp_rate=fast resend_igmp=1 num_grat_arp=1 miimon=100 arp_all_targets=0 updelay=200 ");

    config.policy = bonding_policy::active_backup;
    config.monitor_mode = "arp";
    config.arp_target = {"10.0.0.1", "10.0.0.2"};
    EXPECT_EQ(written(config), "mode=active-backup all_slaves_active=0 resend_igmp=1 num_grat_arp=1 arp_interval=100 "
                               "arp_ip_target=+10.0.0.1 arp_ip_target=+10.0.0.2 arp_all_targets=0 arp_validate=all ");
}

TEST(tunnels, invalid_options_are_refused) {
    const tunnel_config refused[] = {
        {},
        {.mode = "l2tp"},
        {.mode = "sit", .df = false, .ttl = 64},
        {.mode = "sit", .data = json(R"({"prefix": "2001:db8::/129"})")},
        {.mode = "ipip", .remote = "2001:db8::1"},
        {.mode = "greip", .ttl = 256},
        {.mode = "greip", .df = false, .ttl = 1},
        {.mode = "greip", .tos = "100"},
        {.mode = "greip6", .local = "10.0.0.1"},
        {.mode = "ipip6", .data = json(R"({"encaplimit": "256"})")},
        {.mode = "ipip6", .data = json(R"({"fmrs": [{"prefix6": "2001:db8::/32"}]})")},
        {.mode = "vxlan"},
        {.mode = "vxlan", .ttl = 0, .data = json(R"({"id": 1})")},
        {.mode = "vxlan", .data = json(R"({"id": 16777215})")},
        {.mode = "vxlan", .data = json(R"({"port": 0})")},
        {.mode = "vxlan", .data = json(R"({"srcportmin": 65535})")},
        {.mode = "vxlan6", .data = json(R"({"macaddr": "nonsense"})")},
    };
    system_control unopened; // anything that reached it would fail in another way
    for (const tunnel_config& config : refused)
        EXPECT_EQ(system_add_ip_tunnel(unopened, "t", config, 0).error_or(0), EINVAL) << &config - refused;

    const auto rules =
        json(R"({"fmrs": [{"prefix6": "2001:db8::/32", "prefix4": "10.0.0.0/8", "ealen": 8, "offset": 6}]})");
    EXPECT_EQ(tunnel_message("t", {.mode = "ipip6", .data = rules}, 0).error_or(0), EOPNOTSUPP);
}

TEST(tunnels, defaults_fill_what_is_not_given) {
    const auto gre =
        tunnel_message("t", {.mode = "greip", .remote = "239.1.2.3", .data = json(R"({"okey": 4000000000})")}, 0);
    EXPECT_EQ(link_data(gre.value()).address(IFLA_GRE_IKEY), ip_address::parse("239.1.2.3"));
    EXPECT_EQ(link_data(gre.value()).get<uint32_t>(IFLA_GRE_OKEY), htonl(4000000000));
    EXPECT_EQ(link_data(gre.value()).get<uint8_t>(IFLA_GRE_TTL), 64);

    const auto ipip6 = tunnel_message("t", {.mode = "ipip6"}, 0);
    EXPECT_EQ(link_data(ipip6.value()).get<uint32_t>(IFLA_IPTUN_FLAGS), IP6_TNL_F_IGN_ENCAP_LIMIT);

    const auto vxlan =
        tunnel_message("t", {.mode = "vxlan", .data = json(R"({"srcportmin": 500, "srcportmax": 9})")}, 0);
    EXPECT_EQ(link_data(vxlan.value()).get<uint16_t>(IFLA_VXLAN_PORT), htons(4789));
    EXPECT_EQ(link_data(vxlan.value()).get<ifla_vxlan_port_range>(IFLA_VXLAN_PORT_RANGE).value().high, htons(501));
}

} // namespace
} // namespace vx::netmgr
