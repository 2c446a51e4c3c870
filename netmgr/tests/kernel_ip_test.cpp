// Addresses, routes, rules and neighbours in the real kernel.

#include "netmgr/kernel/ip.h"
#include "netmgr/kernel/link.h"
#include "netmgr/tests/private_network.h"

namespace vx::netmgr {
namespace {

using testing::HasSubstr;
using testing::Not;

ip_prefix prefix(std::string_view text) {
    return ip_prefix::parse(text).value();
}

ip_address address(std::string_view text) {
    return ip_address::parse(text).value();
}

class kernel_ip : public private_network {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(private_network::SetUp());
        plug("eth0");
        shell("ip link set lo up && ip link set eth0 up && ip address add 10.0.0.1/24 dev eth0");
        eth0 = system_if_resolve(kernel, "eth0");
    }

    // The entry shows up in the listing as expected, and goes again.
    template <typename Entry, typename Operation>
    void round_trip(const Entry& entry, Operation add, Operation remove, const std::string& list,
                    const std::string& expected) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(add(kernel, entry).error_or(0), 0);
        EXPECT_THAT(shell(list + " | tr -s ' \\t\\n' ' '"), HasSubstr(expected));
        EXPECT_EQ(remove(kernel, entry).error_or(0), 0);
        EXPECT_THAT(shell(list + " | tr -s ' \\t\\n' ' '"), Not(HasSubstr(expected)));
    }

    int eth0 = 0;
};

TEST_F(kernel_ip, addresses) {
    const std::pair<kernel_address, std::string> cases[] = {
        {{eth0, prefix("10.0.0.1/16"), {}, address("10.0.255.255")}, "10.0.0.1/16 brd 10.0.255.255 scope global"},
        {{eth0, prefix("10.1.0.1/32"), address("10.9.9.9")}, "10.1.0.1 peer 10.9.9.9/32"},
        {{.ifindex = eth0, .prefix = prefix("2001:db8::1/64"), .preferred = 0, .valid = 7200, .no_prefix_route = true},
         "dynamic noprefixroute valid_lft 7"},
    };
    for (const auto& [entry, expected] : cases)
        round_trip(entry, system_add_address, system_del_address, "ip address show dev eth0", expected);
    EXPECT_THAT(shell("ip address show dev eth0"), HasSubstr("10.0.0.1/24"));
}

TEST_F(kernel_ip, routes) {
    const std::pair<kernel_route, std::string> cases[] = {
        {{eth0, prefix("0.0.0.0/0"), address("10.0.0.2"), prefix("10.0.0.1"), 5, 1400, 1000},
         "default via 10.0.0.2 dev eth0 table 1000 proto static src 10.0.0.1 metric 5 mtu 1400"},
        {{eth0, prefix("10.2.0.0/16"), address("0.0.0.0")}, "10.2.0.0/16 dev eth0 proto static scope link"},
        {{0, prefix("10.3.0.0/16"), address("10.0.0.2")}, "10.3.0.0/16 via 10.0.0.2 dev eth0"},
        {{.ifindex = eth0,
          .target = prefix("10.4.0.0/16"),
          .gateway = address("10.8.8.8"),
          .protocol = 77,
          .onlink = true},
         "10.4.0.0/16 via 10.8.8.8 dev eth0 proto 77 onlink"},
        {{.ifindex = eth0, .target = prefix("10.5.0.0/16"), .type = RTN_BLACKHOLE}, "blackhole 10.5.0.0/16 proto"},
        {{.ifindex = eth0, .target = prefix("10.6.0.0/16"), .type = RTN_LOCAL},
         "local 10.6.0.0/16 dev eth0 table local proto static scope host"},
        {{.target = prefix("2001:db8::/48"), .metric = INT32_MAX},
         "unreachable 2001:db8::/48 dev lo proto static metric 2147483647"},
    };
    for (const auto& [entry, expected] : cases)
        round_trip(entry, system_add_route, system_del_route, "ip route show table all", expected);

    EXPECT_EQ(system_add_route(kernel, {eth0, prefix("10.7.0.0/16"), address("10.8.8.8")}).error_or(0), ENETUNREACH);
}

TEST_F(kernel_ip, rules) {
    const std::pair<kernel_rule, std::string> cases[] = {
        {{.priority = 4200000000,
          .invert = true,
          .source = prefix("10.1.0.0/16"),
          .destination = prefix("10.2.0.0/24"),
          .in_device = "eth0",
          .out_device = "lo",
          .tos = 0x10,
          .mark = 1,
          .mark_mask = 0xf,
          .table = 1000,
          .suppress_prefix_length = 0},
         "4200000000: not from 10.1.0.0/16 to 10.2.0.0/24 tos 0x10 fwmark 0x1/0xf iif eth0 oif lo lookup 1000 "
         "suppress_prefixlength 0"},
        {{.priority = 5,
          .uids = {{10, 20}},
          .ip_protocol = 6,
          .source_ports = {{1, 2}},
          .destination_ports = {{80, 80}},
          .goto_priority = 32766},
         "5: from all uidrange 10-20 ipproto tcp sport 1-2 dport 80 goto 32766"},
        {{.family = AF_INET6, .priority = 6, .source = prefix("2001:db8::/64"), .action = RTN_UNREACHABLE},
         "6: from 2001:db8::/64 unreachable"},
    };
    for (const auto& [entry, expected] : cases)
        round_trip(entry, system_add_iprule, system_del_iprule, "{ ip rule; ip -6 rule; }", expected);

    system_flush_iprules(kernel);
    EXPECT_EQ(shell("ip rule; ip -6 rule"), "");
}

TEST_F(kernel_ip, neighbors) {
    const std::pair<kernel_neighbor, std::string> cases[] = {
        {{eth0, address("2001:db8::9"), mac_address::parse("2:0:0:0:0:9"), false, true},
         "2001:db8::9 dev eth0 lladdr 02:00:00:00:00:09 router PERMANENT"},
        {{.ifindex = eth0, .address = address("10.0.0.9"), .proxy = true}, "10.0.0.9 dev eth0 proxy"},
    };
    for (const auto& [entry, expected] : cases)
        round_trip(entry, system_add_neighbor, system_del_neighbor, "{ ip neigh; ip neigh show proxy; }", expected);
}

TEST_F(kernel_ip, clearing_a_device_spares_the_others) {
    shell("ip route add 10.5.0.0/16 dev eth0 table 7 && ip address add 2001:db8::1/64 dev eth0 && "
          "ip route add 10.6.0.0/16 dev lo");
    system_if_clear_entries(kernel, "eth0", eth0);

    EXPECT_EQ(
        shell("ip route show table all dev eth0 | grep -v 'multicast\\|fe80'; ip -o address show eth0 scope global"),
        "");
    EXPECT_THAT(shell("ip route; ip address show lo"), AllOf(HasSubstr("10.6.0.0/16"), HasSubstr("127.0.0.1")));
}

} // namespace
} // namespace vx::netmgr
