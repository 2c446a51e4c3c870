// Kernel notifications as the netlink layer turns them into events, without a kernel.
#include "ipv6server/kernel/netlink_layer.h"

#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

namespace vx::dorozo {
namespace {

// A notification laid out as the kernel sends it.
template <typename Header>
byte_vector notification(uint16_t type, const Header& header,
                         std::initializer_list<std::pair<uint16_t, byte_vector>> attributes) {
    // Attributes start on 4-byte boundaries, so the header and each value are padded.
    byte_writer body;
    body.object(header).align(4);
    for (const auto& [kind, value] : attributes) {
        // The length counts the 4-byte attribute header and the value but not the padding: a
        // 7-byte name gives 11 and takes up 12.
        body.number(static_cast<uint16_t>(4 + value.size()), std::endian::native).number(kind, std::endian::native);
        body.bytes(value).align(4);
    }
    byte_writer out;
    // Length (4 bytes), type (2) and ten zeros for flags, sequence and port make up the 16 bytes
    // of nlmsghdr.
    out.number(static_cast<uint32_t>(sizeof(nlmsghdr) + body.size()), std::endian::native)
        .number(type, std::endian::native)
        .zeros(10)
        .bytes(body.view());
    return out.take();
}

TEST(netlink, a_link_that_changed_its_index_raises_an_event_and_one_that_did_not_restarts) {
    dorozo_interface iface;
    iface.ifname = "br-lan";
    iface.ifindex = 4;
    // Static, so that the lambdas given to the layer can use them without a capture.
    static dorozo_interface* current = nullptr;
    static int restarts = 0;
    current = &iface;
    netlink_layer layer{
        {[] { return std::vector<dorozo_interface*>{current}; }, [](dorozo_interface&) { ++restarts; }}};
    std::vector<netevent> events;
    std::ignore =
        layer.netevent_handler_register([&events](netevent event, const netevent_info&) { events.push_back(event); });

    const auto link = [](int index, uint32_t mtu) {
        ifinfomsg header{};
        header.ifi_index = index;
        header.ifi_flags = IFF_UP | IFF_RUNNING;
        // The kernel sends the name with its terminating null, which counts towards the
        // attribute's length.
        byte_vector name{'b', 'r', '-', 'l', 'a', 'n', 0};
        return notification(RTM_NEWLINK, header,
                            {{IFLA_IFNAME, name}, {IFLA_MTU, byte_writer{}.number(mtu, std::endian::native).take()}});
    };
    // The index stays 4, so the interface is restarted and no event is raised, while the MTU and
    // flags are still taken over.
    byte_vector message = link(4, 1400);
    layer.handle_message(netlink_view{message});
    EXPECT_EQ(restarts, 1);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(iface.if_mtu, 1400U);
    EXPECT_TRUE(iface.running());

    // Index 9 under the same name raises the event instead; the restart count stays at 1 from the
    // first message.
    message = link(9, 1500);
    layer.handle_message(netlink_view{message});
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(events, std::vector{netevent::ifindex_change});
    EXPECT_EQ(iface.ifindex, 9);
}

TEST(netlink, addresses_with_lifetimes_and_a_deprecated_one) {
    ifaddrmsg header{};
    header.ifa_family = AF_INET6;
    header.ifa_prefixlen = 56;
    header.ifa_index = 4;
    ifa_cacheinfo info{};
    info.ifa_prefered = 100;
    // All bits set is the kernel's infinite lifetime and must become `forever`, not a sum with the
    // current time; the finite 100 becomes 1000 + 100 = 1100.
    info.ifa_valid = UINT32_MAX;
    const ip_address parsed_address = *ip_address::parse("2001:db8::1");
    const byte_vector address{parsed_address.bytes().begin(), parsed_address.bytes().end()};
    const byte_vector cache{reinterpret_cast<const uint8_t*>(&info), reinterpret_cast<const uint8_t*>(&info + 1)};
    byte_vector message = notification(RTM_NEWADDR, header, {{IFA_ADDRESS, address}, {IFA_CACHEINFO, cache}});
    auto parsed = parse_address_message(netlink_view{message}, 1000).value();
    EXPECT_EQ(parsed.entry.prefix_length, 56);
    EXPECT_EQ(parsed.entry.preferred_end, 1100);
    EXPECT_EQ(parsed.entry.valid_end, forever);

    // The cache attribute still promises 100 preferred seconds, so a remainder of 0 shows that the
    // flag overrides it.
    const uint32_t deprecated = IFA_F_DEPRECATED;
    message = notification(RTM_NEWADDR, header,
                           {{IFA_ADDRESS, address},
                            {IFA_CACHEINFO, cache},
                            {IFA_FLAGS, byte_writer{}.number(deprecated, std::endian::native).take()}});
    parsed = parse_address_message(netlink_view{message}, 1000).value();
    EXPECT_EQ(remaining(parsed.entry.preferred_end, 1000), 0U);
    // Twenty bytes hold the 16-byte message header and only half of the 8-byte ifaddrmsg, less
    // than the length field claims.
    EXPECT_FALSE(parse_address_message(netlink_view{byte_view{message}.first(20)}, 1000));
}

} // namespace
} // namespace vx::dorozo
