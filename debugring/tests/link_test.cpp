// The test plays the collector, whose answers it queues on the socket before the library asks.
#include "core/fd_passing.h"
#include "core/tests/run_until.h"
#include "core/usock.h"
#include "debugring/pcap.h"
#include "debugring/wire.h"

#include <gmock/gmock.h>

namespace vx {
namespace {

using enum udebug_ctl_type;

class collector : public testing::Test {
protected:
    collector() {
        udebug_buf_init(ring, 0, 0);
        // The member initializers have already opened the listening socket, so there is something
        // to connect to.
        udebug_auto_connect(context, path);
        accept_client();
        context.notify_cb = [this](udebug_remote_buf&) { ++notifications; };
    }

    ~collector() override { unlink(path.c_str()); }

    // The accepted socket does not block: reading a request that was never sent fails instead of
    // hanging the test.
    void accept_client() { peer.reset(accept4(server.get(), nullptr, nullptr, SOCK_NONBLOCK)); }
    void say(const udebug_ctl_msg& message, int fd = -1) {
        EXPECT_TRUE(send_with_fd(peer.get(), object_bytes(message), fd));
    }

    int map_ring(uint32_t id) {
        // The sizes have to describe the ring that the constructor made, since its memory goes
        // along as the descriptor.
        say({.type = get_ring, .ring_size = 128, .data_size = 4096}, ring.memory.fd());
        return udebug_remote_buf_map(context, remote, id);
    }

    uloop_scope loop;
    std::string path = strprintf("%scollector-%d", testing::TempDir().c_str(), getpid());
    unique_fd server = *usock(usock_unix | usock_server, path);
    udebug_buf ring;
    udebug_remote_buf remote;
    udebug_context context;
    unique_fd peer;
    int notifications = 0;
};

TEST_F(collector, a_polled_ring_is_armed_again_at_each_notification) {
    say({.type = add_ring}); // a stray answer is passed over
    ASSERT_EQ(map_ring(7), 0);
    EXPECT_EQ(udebug_remote_buf_map(context, remote, 8), -1);
    // This one is met while the poll handle is awaited. It does not reach notify_cb, as the count
    // of 1 below shows.
    say({.type = notify, .id = 7});
    say({.type = get_poll_handle, .id = 3});
    ASSERT_EQ(udebug_remote_buf_set_poll(remote, true), 0);
    shared_word& mask = ring.memory.header().notify_mask;
    // Handle 3 stands for bit 3, which is 8. The exchange also clears the mask, so the same check
    // further down proves that it was set anew.
    EXPECT_EQ(mask.exchange(0), 8U);

    // No ring is mapped under 9, so only the next message counts.
    say({.type = notify, .id = 9});
    say({.type = notify, .id = 7});
    udebug_poll(context);
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(mask.exchange(0), 8U);

    // Once connected again, the library asks for the poll handle unprompted, and the ring is still
    // found under its id.
    peer.reset();
    run_until([&] { return !context.connected(); });
    run_until([&] { return context.connected(); });
    accept_client();
    std::array<uint8_t, 20> request{};
    EXPECT_EQ(read(peer.get(), request.data(), request.size()), 20);
    EXPECT_EQ(udebug_ctl_type{request[0]}, get_poll_handle);
    EXPECT_EQ(udebug_remote_buf_get(context, 7), &remote);
}

TEST_F(collector, a_handle_beyond_the_mask_arms_nothing) {
    ASSERT_EQ(map_ring(1), 0);
    // The mask has bits 0 to 31, so handle 32 has no bit and the mask stays 0.
    say({.type = get_poll_handle, .id = 32});
    udebug_remote_buf_set_poll(remote, true);
    EXPECT_EQ(ring.memory.header().notify_mask, 0U);
}

TEST_F(collector, entries_of_a_mapped_ring_become_packets_of_its_interface) {
    ASSERT_EQ(map_ring(1), 0);
    pcap_context pcap{.next_interface = 5};
    ASSERT_EQ(pcap_interface_rbuf_init(pcap, remote, "name"), 0);
    udebug_add_text(ring, "payload");
    udebug_snapshot snapshot = *udebug_remote_buf_snapshot(remote);
    udebug_iter entry;
    ASSERT_TRUE(udebug_snapshot_get_entry(snapshot, entry, 0));

    ASSERT_EQ(pcap_snapshot_packet_init(pcap, context, entry), 0);
    // The interface number follows the block's type and length, 4 bytes each.
    EXPECT_EQ(pcap_block_get(pcap)[8], 5);
    EXPECT_THAT(text_of(pcap_block_get(pcap)), testing::HasSubstr("payload"));
    // The snapshot outlives the mapping, but its ring no longer leads to an interface.
    udebug_remote_buf_unmap(remote);
    EXPECT_EQ(pcap_snapshot_packet_init(pcap, context, entry), -1);
}

TEST_F(collector, half_a_message_ends_the_connection) {
    ASSERT_TRUE(send_with_fd(peer.get(), byte_vector(8), -1));
    udebug_poll(context);
    EXPECT_FALSE(context.connected());
}

TEST_F(collector, one_that_never_reads_cannot_hold_the_writer) {
    ASSERT_EQ(udebug_buf_add(context, ring, {"name"}), 0);
    for (int i = 0; i < 1'000'000 && context.connected(); ++i) {
        // Arming the ring again before each entry makes each one send a notification, until the
        // unread socket is full.
        ring.memory.header().notify_mask = 1;
        udebug_add_text(ring, "entry");
    }
    EXPECT_FALSE(context.connected());
}

} // namespace
} // namespace vx
