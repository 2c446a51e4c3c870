// The writer, and a reader that has the ring's memory without a collector.
#include "core/spawn.h"
#include "core/ulog.h"
#include "debugring/pcap.h"
#include "debugring/reader.h"

#include <gmock/gmock.h>

namespace vx {
namespace {

using testing::ElementsAre;

// Starting the walk resets the snapshots' positions, so the same ones can be read again.
std::vector<std::string> texts_in(std::span<udebug_snapshot> snapshots) {
    std::vector<std::string> texts;
    udebug_iter entry;
    udebug_iter_start(entry, snapshots);
    while (udebug_iter_next(entry))
        texts.emplace_back(text_of(entry.data));
    return texts;
}

class rings : public testing::Test {
protected:
    rings() { create(10, 1000); }

    void create(size_t entries, size_t size) {
        ASSERT_EQ(udebug_buf_init(ring, entries, size), 0);
        const ring_memory& memory = ring.memory;
        // The reader gets a descriptor of its own to the same memory. It must be given the rounded
        // sizes, as attach refuses others.
        reader.memory = *ring_memory::attach(unique_fd{dup(memory.fd())}, memory.ring_size(), memory.data_size());
    }

    void add(uint64_t timestamp, std::string_view text) {
        udebug_entry_init_ts(ring, timestamp);
        udebug_entry_append(ring, bytes_of(text));
        udebug_entry_add(ring);
    }

    // Taking a snapshot moves the reader on, so each call returns what was added since the last. A
    // failed snapshot looks like an empty one with nothing dropped.
    std::vector<std::string> unread() {
        auto snapshot = udebug_remote_buf_snapshot(reader);
        dropped = snapshot ? snapshot->dropped : 0;
        return snapshot ? texts_in({&*snapshot, 1}) : std::vector<std::string>{};
    }

    udebug_buf ring;
    udebug_remote_buf reader;
    uint32_t dropped = 0;
};

TEST_F(rings, sizes_are_rounded_up_and_limited) {
    EXPECT_EQ(ring.memory.ring_size(), 128U);
    EXPECT_EQ(ring.memory.data_size(), 4096U);
    // The ring has 128 slots and 4096 bytes. These pairs have too few slots, a count that is no
    // power of two, too many bytes, and none.
    for (const auto& [slots, bytes] : {std::pair{64U, 4096U}, {100U, 4096U}, {128U, 8192U}, {128U, 0U}})
        EXPECT_FALSE(ring_memory::attach(unique_fd{dup(ring.memory.fd())}, slots, bytes)) << slots << " " << bytes;

    // One more than 2^24 slots or 2^29 bytes is too many. The failed calls leave the ring off,
    // which the lines below depend on.
    EXPECT_EQ(udebug_buf_init(ring, (1 << 24) + 1, 0), -1);
    EXPECT_EQ(udebug_buf_init(ring, 0, (1 << 29) + 1), -1);
    add(0, "a ring that is off takes anything");
    EXPECT_EQ(udebug_entry_printf(ring, "text"), -1);
    EXPECT_EQ(udebug_buf_flags(ring), 0U);
}

TEST_F(rings, formatted_text_is_whole_on_both_sides_of_the_first_pass_and_across_the_end) {
    // 2048 is half of the data area and so the longest entry. The texts before the last add up to
    // 455 + 2048 = 2503 bytes, so the last one runs across the end at 4096.
    for (const int length : {0, 127, 128, 200, 2048, 2048}) {
        udebug_entry_init(ring);
        EXPECT_EQ(udebug_entry_printf(ring, "%*s", length, length ? "x" : ""), 0);
        udebug_entry_add(ring);
        EXPECT_THAT(unread(), ElementsAre(strprintf("%*s", length, length ? "x" : "")));
        // A zero byte follows the text in the data area, though the entry's length does not count
        // it.
        EXPECT_EQ(ring.memory.data(ring.memory.header().data_head - 1)[0], 0);
    }
}

TEST_F(rings, an_entry_holds_half_the_data_area_and_survives_what_is_refused) {
    create(0, 1 << 18);
    udebug_entry_init(ring);
    udebug_entry_printf(ring, "kept");
    // The limit is 2^17 = 131072 bytes. With the 4 of "kept", these 131069 would make 131073.
    EXPECT_FALSE(udebug_entry_append(ring, (1 << 17) - 3));
    // Added to 4, this would wrap round to 3 and seem to fit.
    EXPECT_FALSE(udebug_entry_append(ring, SIZE_MAX));
    EXPECT_EQ(udebug_entry_printf(ring, "%*s", 1 << 17, ""), -1);
    // Trimming nothing is a way to read the length.
    EXPECT_EQ(udebug_entry_trim(ring, 0), 4U);

    // The length is cut to the limit, 2^17, and trimming one byte then leaves 2^17 - 1.
    udebug_entry_set_length(ring, SIZE_MAX);
    EXPECT_EQ(udebug_entry_trim(ring, 1), (1U << 17) - 1);
    udebug_entry_set_length(ring, 3);
    udebug_entry_add(ring);
    EXPECT_THAT(unread(), ElementsAre("kep"));
    // Adding has left a new, empty entry, and trimming more than there is stops at 0.
    EXPECT_EQ(udebug_entry_trim(ring, 100), 0U);
}

TEST_F(rings, entry_numbers_and_offsets_wrap) {
    udebug_ring_header& header = ring.memory.header();
    // The entries get the numbers 2^32 - 2, 2^32 - 1 and 0, so head ends at 1 with one carry in
    // head_high. The reader starts at the same number, or it would see a huge loss.
    header.head = header.data_head = header.data_used = reader.position = UINT32_MAX - 1;
    for (const char* text : {"a", "b", "c"})
        add(0, text);
    EXPECT_EQ(header.head, 1U);
    EXPECT_EQ(header.head_high, 1U);
    EXPECT_THAT(unread(), ElementsAre("a", "b", "c"));
}

TEST_F(rings, a_lapped_reader_starts_at_the_oldest_intact_entry) {
    for (int i = 0; i < 1000; ++i)
        add(0, std::to_string(i));
    // The 128 slots would reach back to 872, but its slot is the one the writer fills next, for
    // entry 1000. So 873 to 999 remain, 127 entries.
    EXPECT_EQ(unread().front(), "873"); // out of slots
    EXPECT_EQ(dropped, 873U);

    for (const char letter : std::string_view{"abcdef"})
        add(0, std::string(1000, letter));
    // Four texts of 1000 bytes fit into 4096 and five do not, so "a" and "b" are lost.
    EXPECT_EQ(unread().front()[0], 'c'); // out of data
    EXPECT_EQ(dropped, 2U);
    EXPECT_THAT(unread(), ElementsAre());
}

TEST_F(rings, a_racing_writer_never_yields_a_torn_entry_and_every_loss_is_counted) {
    constexpr uint32_t total = 200'000;
    // The width varies with the number, so a mix of two entries would not match: 95 gives width 5
    // and "00095".
    const auto text_for = [](uint32_t number) { return strprintf("%0*u", static_cast<int>(number % 90), number); };
    // The child has its own copy of the fixture, but the ring's memory is shared with the parent.
    const pid_t writer = *fork_child([&] {
        for (uint32_t number = 0; number < total; ++number)
            add(0, text_for(number));
        return 0;
    });

    uint32_t accounted = 0;
    while (reader.position < total) {
        const auto texts = unread();
        // Losses come before the snapshot's first entry, so they are added first. After 5 entries
        // read and 3 lost, the next text must be number 8.
        accounted += dropped;
        for (const std::string& text : texts)
            ASSERT_EQ(text, text_for(accounted++));
    }
    EXPECT_EQ(accounted, total);
    EXPECT_EQ(wait_for_exit(writer), 0);
}

TEST_F(rings, a_reader_chooses_where_to_start_and_sets_the_writers_flags) {
    for (const int time : {10, 20, 20, 30, 40})
        add(time, std::to_string(time));
    // Entries stamped exactly 20 are left out: the reader starts at the first later one.
    udebug_remote_buf_set_start_time(reader, 20);
    EXPECT_THAT(unread(), ElementsAre("30", "40"));
    // The offset counts back from the newest entry, and one larger than the ring's content gives
    // all of it.
    udebug_remote_buf_set_start_offset(reader, 1);
    EXPECT_THAT(unread(), ElementsAre("40"));
    udebug_remote_buf_set_start_offset(reader, 100);
    EXPECT_EQ(unread().size(), 5U);

    udebug_remote_buf_set_flags(reader, 0, 0x3'0000'0003);
    // The first mask is cleared and the second set. Bits 0, 1, 32 and 33 lose 1 and 32 and gain 2,
    // which leaves 0x2'0000'0005.
    udebug_remote_buf_set_flags(reader, 0x1'0000'0002, 0x4);
    EXPECT_EQ(udebug_buf_flags(ring), 0x2'0000'0005U);
}

TEST_F(rings, snapshots_merge_by_time_and_skip_nonsense) {
    add(1, "a1");
    add(3, "a3");
    add(4, "a4");
    std::vector<udebug_snapshot> snapshots{*udebug_remote_buf_snapshot(reader)};
    add(2, "b2");
    add(3, "b3");
    add(3, "broken");
    snapshots.push_back(*udebug_remote_buf_snapshot(reader));
    snapshots[1].slots[2].length = UINT32_MAX;
    // At time 3 the later snapshot goes first with "b3". Its broken entry, also of time 3, is then
    // passed over before "a3" gets its turn.
    EXPECT_THAT(texts_in(snapshots), ElementsAre("a1", "b2", "b3", "a3", "a4"));

    add(5, "too long");
    // Six entries came before, so this is slot 6. The length is spoiled in the shared memory, and
    // exceeds the 4096 bytes of data.
    ring.memory.slot(6).length = 5000;
    EXPECT_THAT(unread(), ElementsAre());
}

TEST_F(rings, the_log_reaches_its_ring_whatever_the_threshold) {
    ulog_threshold(LOG_EMERG);
    {
        // The ring is destroyed while ulog still copies into it. The next message must not touch
        // it.
        udebug_buf short_lived;
        ulog_udebug(&short_lived);
    }
    ulog(LOG_DEBUG, "nowhere\n");
    ulog_udebug(&ring);
    ulog(LOG_DEBUG, "detail %d\n", 1);
    EXPECT_THAT(unread(), ElementsAre("detail 1\n"));
}

TEST(pcap, blocks_have_their_lengths_and_never_outgrow_the_limit) {
    pcap_context pcap;
    const auto word_at = [&](size_t offset) {
        return byte_reader{pcap_block_get(pcap).subspan(offset)}.object<uint32_t>();
    };
    ASSERT_EQ(pcap_init(pcap, {.application = "fiver"}), 0);
    // 24 bytes of fixed fields, an option of 4 + 8, an end mark of 4 and the repeated length of 4
    // make 44. The option's length counts the padding, so "fiver" has 8.
    EXPECT_THAT((std::array{word_at(4), word_at(24), word_at(40)}), ElementsAre(44, 4 | 8 << 16, 44));
    EXPECT_EQ(pcap_init(pcap, {.hardware = std::string(pcap_max_block, 'x')}), -1);

    pcap_packet_init(pcap, 0, 0);
    pcap_packet_append(pcap, byte_vector(70'000));
    pcap_packet_append(pcap, byte_vector(1));
    pcap_packet_done(pcap);
    // The block stops at 65536: 28 bytes before the data, 65504 of data and 4 after. The original
    // length still counts all 70001.
    EXPECT_THAT((std::array{word_at(4), word_at(20), word_at(24)}), ElementsAre(65'536, 65'504, 70'001));
}

TEST(pcap, a_resolution_option_holds_one_byte_as_readers_require) {
    pcap_context pcap;
    uint32_t interface = 0;
    ASSERT_EQ(pcap_interface_init(pcap, interface, {.name = "eth", .time_resolution = 9, .link_type = 1}), 0);
    // The name's length includes padding, 4 for "eth", but the resolution's must be 1 although it
    // also fills 4 bytes.
    EXPECT_EQ(to_hex(pcap_block_get(pcap)), "01000000"
                                            "28000000"
                                            "01000000"
                                            "ffff0000"
                                            "0200040065746800"
                                            "0900010009000000"
                                            "00000000"
                                            "28000000");
}

TEST(pcap, room_for_a_packet_stays_in_place_until_it_is_done) {
    pcap_context pcap;
    pcap_packet_init(pcap, 0, 0);
    const byte_span head = pcap_packet_append(pcap, 2);
    ASSERT_EQ(head.size(), 2);
    EXPECT_THAT(head, testing::Each(0));
    const byte_vector rest(1000, 'z');
    EXPECT_EQ(pcap_packet_append(pcap, rest).size(), rest.size());
    // The request is cut to what is left: 65536 - 4 - 28 - 1002 = 64502.
    EXPECT_EQ(pcap_packet_append(pcap, 70'000).size(), pcap_max_block - 4 - 28 - 1002);
    // The first span is filled only now, which works because later appends did not move the
    // block's bytes.
    std::ranges::copy(bytes_of("ab"), head.begin());
    pcap_packet_done(pcap);
    EXPECT_EQ(text_of(pcap_block_get(pcap).subspan(28, 4)), "abzz");
}

} // namespace
} // namespace vx
