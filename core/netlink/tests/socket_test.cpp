#include "core/netlink/socket.h"
#include "core/tests/run_until.h"

#include <gtest/gtest.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <sys/socket.h>

namespace vx {
namespace {

// Each test has a network namespace of its own, with the loopback device in it.
class netlink : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(unshare(CLONE_NEWNET), 0);
        ASSERT_TRUE(requests.open(NETLINK_ROUTE));
        ASSERT_TRUE(events.open(NETLINK_ROUTE, {RTNLGRP_LINK}, 4096));
        events.on_message = [this](netlink_view message) {
            mtus.push_back(message.attributes<ifinfomsg>().get<uint32_t>(IFLA_MTU).value_or(0));
        };
    }

    static netlink_message set_mtu(std::string_view device, uint32_t mtu) {
        netlink_message message{RTM_SETLINK, 0, ifinfomsg{}};
        message.put_string(IFLA_IFNAME, std::string{device});
        message.put_u32(IFLA_MTU, mtu);
        return message;
    }

    uloop_scope loop;
    netlink_socket requests;
    netlink_event_socket events;
    std::vector<uint32_t> mtus;
};

TEST_F(netlink, a_request_ends_with_the_kernels_verdict) {
    EXPECT_EQ(requests.request(set_mtu("absent", 1000)).error_or(0), ENODEV);

    netlink_message too_long = set_mtu("lo", 1000);
    too_long.put_bytes(IFLA_IFALIAS, byte_vector(100000));
    EXPECT_EQ(requests.request(std::move(too_long)).error_or(0), EMSGSIZE);

    std::vector<std::string> names;
    EXPECT_TRUE(requests.request({RTM_GETLINK, NLM_F_DUMP, ifinfomsg{}}, [&](netlink_view link) {
        names.emplace_back(link.attributes<ifinfomsg>().string(IFLA_IFNAME).value_or(""));
        EXPECT_FALSE(link.attributes<ifinfomsg>().get<uint64_t>(IFLA_MTU));
    }));
    EXPECT_EQ(names.at(0), "lo");
}

TEST_F(netlink, only_the_kernel_is_heard) {
    const netlink_message forged = set_mtu("lo", 666);
    const sockaddr_nl group{.nl_family = AF_NETLINK, .nl_pad = 0, .nl_pid = 0, .nl_groups = RTMGRP_LINK};
    const byte_view bytes = forged.view().bytes();
    ASSERT_GT(
        sendto(requests.fd(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&group), sizeof(group)),
        0);
    ASSERT_TRUE(requests.request(set_mtu("lo", 1000)));

    run_until([&] { return !mtus.empty(); });
    EXPECT_EQ(mtus.at(0), 1000U);
}

TEST_F(netlink, an_overrun_is_reported_after_what_came_before_it) {
    size_t heard_before = 0;
    events.on_overrun = [&] { heard_before = mtus.size(); };
    for (uint32_t mtu = 1000; mtu < 1100; ++mtu)
        ASSERT_TRUE(requests.request(set_mtu("lo", mtu)));
    run_until([&] { return heard_before > 0; });
    EXPECT_EQ(events.buffer_size(), 8192);

    ASSERT_TRUE(requests.request(set_mtu("lo", 2000)));
    run_until([&] { return mtus.size() > heard_before; });
    EXPECT_EQ(mtus.at(heard_before), 2000U);
}

} // namespace
} // namespace vx
