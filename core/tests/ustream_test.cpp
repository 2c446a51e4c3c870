/*
 * Checks buffered streams in two ways. A scripted link, which accepts only as many bytes as a test
 * allows, shows exactly what the stream hands to its link and when. Streams on real pipes and
 * sockets show how blocking, end of file and errors travel through the loop. Both kinds count
 * their state changes in one shared counter, and a separate test compares the chunk list with a
 * plain string.
 */
#include "core/files.h"
#include "core/tests/run_until.h"
#include "core/ustream.h"

#include <gmock/gmock.h>
#include <random>
#include <sys/socket.h>

namespace vx {
namespace {

using testing::ElementsAre;

// A link that takes as many bytes as it is allowed to.
struct scripted_stream : ustream {
    int link_write(byte_view data, bool more) override {
        more_flags.push_back(more);
        if (allowance < 0)
            return -1;
        // An allowance of 0 takes nothing but is no failure, so the data stays queued in the
        // stream.
        const int taken = std::min(allowance, static_cast<int>(data.size()));
        sent += text_of(data).substr(0, static_cast<size_t>(taken));
        allowance -= taken;
        return taken;
    }

    void link_read_blocked() override { blockings.push_back(read_blocked()); }

    // Plays the part of a link that has read something: it copies into reserved space and then
    // reports the count. The text must fit in that space, as the copy does not check.
    void receive(std::string_view text) {
        std::ranges::copy(text, ustream_reserve(*this, text.size()).begin());
        ustream_fill_read(*this, text.size());
    }

    int allowance = 0; // negative: the link has failed
    std::string sent;
    std::vector<bool> more_flags;
    std::vector<bool> blockings;
};

class streams : public testing::Test {
protected:
    streams() {
        scripted.notify_state = real.notify_state = [this] { ++state_changes; };
    }

    uloop_scope loop;
    // The streams get bare descriptors while the pipe keeps owning them; declared before the
    // streams, it closes after they are gone.
    pipe_ends pipe = *make_pipe();
    scripted_stream scripted;
    ustream_fd real;
    int state_changes = 0;
};

TEST(chunk_list, behaves_like_a_string_under_any_limits) {
    // The generator has its default seed, so every run takes the same steps.
    std::minstd_rand random;
    for (const auto& [min, max] : {std::pair{1U, 1U}, {0U, 3U}, {2U, 0U}, {4U, 4U}}) {
        ustream_chunk_list list{64, min, max};
        std::string model;
        for (int step = 0; step < 2000; ++step) {
            std::string added(random() % 100, 0);
            // Letters only: a zero byte in the data would cut short the strlen() below, which
            // checks that the front chunk ends in a zero.
            std::ranges::generate(added, [&] { return 'a' + random() % 26; });
            const size_t accepted = list.append(bytes_of(added));
            // Data may be refused only if there is a limit and the last allowed chunk is in use.
            // With at most 3 chunks of 64 bytes, that means more than 128 bytes are stored. A
            // maximum of 0 sets no limit.
            ASSERT_TRUE(accepted == added.size() || (max > 0 && list.size() > (max - 1) * 64));
            model += added.substr(0, accepted);

            // The remainder runs from 0 up to the full size, so consuming nothing and consuming
            // everything both occur.
            const size_t consumed = random() % (model.size() + 1);
            list.consume(consumed);
            model.erase(0, consumed);
            const std::string_view front = text_of(list.front());
            ASSERT_EQ(list.size(), model.size());
            ASSERT_TRUE(model.starts_with(front));
            ASSERT_TRUE(model.empty() || (!front.empty() && std::strlen(front.data()) == front.size()));
        }
    }
}

TEST_F(streams, a_full_buffer_stops_reading_until_the_owner_consumes) {
    ASSERT_EQ(ustream_fd_init(real, pipe.read.get()), 0);
    // Of these 5000 bytes 4096 fill the buffer and 904 wait in the pipe. Consuming 1000 lets the
    // rest in, which leaves 4000.
    write_all(pipe.write.get(), std::string(4096, 'a') + std::string(904, 'b'));
    run_until([&] { return real.read_blocked(); });
    EXPECT_EQ(real.input.size(), 4096U);

    ustream_consume(real, 1000);
    run_until([&] { return real.input.size() == 4000; });
    EXPECT_EQ(ustream_get_read_text(real), std::string(3096, 'a') + std::string(904, 'b'));

    // The owner can also block a stream that has room: the byte then waits, and polling brings
    // nothing until the block is lifted.
    ustream_set_read_blocked(real, true);
    write_all(pipe.write.get(), "c");
    EXPECT_FALSE(ustream_poll(real));
    ustream_set_read_blocked(real, false);
    EXPECT_TRUE(ustream_poll(real));
}

TEST_F(streams, the_link_hears_only_of_changes_in_blocking) {
    scripted.receive(std::string(4096, 'x'));
    EXPECT_TRUE(ustream_reserve(scripted).empty());
    // Now there are two reasons to block, a full buffer and the owner's wish. The link hears
    // neither of the second one nor of the first one's end, but only when none is left.
    ustream_set_read_blocked(scripted, true);
    std::array<uint8_t, 5000> buffer;
    EXPECT_EQ(ustream_read(scripted, buffer), 4096U);
    EXPECT_THAT(scripted.blockings, ElementsAre(true));
    ustream_set_read_blocked(scripted, false);
    EXPECT_THAT(scripted.blockings, ElementsAre(true, false));
}

TEST_F(streams, notify_read_is_not_reentered) {
    std::vector<size_t> counts;
    scripted.notify_read = [&](size_t buffered) {
        counts.push_back(buffered);
        // Data that arrives during the callback is added without a nested call. One byte plus two
        // makes 3, and the next byte makes the 4 that the second call reports.
        scripted.receive("xx");
    };
    scripted.receive("a");
    scripted.receive("b");
    EXPECT_THAT(counts, ElementsAre(1, 4));
}

TEST_F(streams, writes_and_prints_keep_their_order_behind_queued_data) {
    scripted.allowance = 3;
    std::string expected = "hello";
    // The link takes "hel" and "lo" is queued, yet the result counts all 5 bytes, since queued
    // data is accepted data.
    EXPECT_EQ(ustream_write(scripted, expected), 5);
    scripted.allowance = 10'000;
    for (const int width : {255, 256, 700}) {
        EXPECT_EQ(ustream_printf(scripted, "%*d", width, width), width);
        append_printf(expected, "%*d", width, width);
    }
    // The link would take more by now, but nothing may overtake the "lo" in the queue.
    EXPECT_EQ(scripted.sent, "hel");

    size_t flushed = 0;
    scripted.notify_write = [&](size_t written) { flushed = written; };
    EXPECT_TRUE(ustream_write_pending(scripted));
    EXPECT_EQ(scripted.sent, expected);
    // Only bytes from the queue count: 5 + 255 + 256 + 700 are 1216, less the 3 sent directly.
    EXPECT_EQ(flushed, expected.size() - 3);
    // The first flag belongs to the direct write. The queue then goes out in five pieces, and only
    // the last says that nothing follows.
    EXPECT_THAT(scripted.more_flags, ElementsAre(false, true, true, true, true, false));
}

TEST_F(streams, a_write_error_sticks_and_is_reported_from_the_loop) {
    ustream_write(scripted, "queued");
    scripted.allowance = -1;
    EXPECT_FALSE(ustream_write_pending(scripted));
    // The link would work again, but the stream keeps its error and accepts nothing more.
    scripted.allowance = 100;
    EXPECT_EQ(ustream_printf(scripted, "lost"), 0);
    // The owner is not called from inside the failing write, only on a later turn of the loop.
    EXPECT_EQ(state_changes, 0);

    run_until([&] { return state_changes == 1; });
    EXPECT_TRUE(scripted.output.empty());
    EXPECT_EQ(scripted.sent, "");
}

TEST_F(streams, a_closed_pipe_is_reported_once_after_its_data_and_the_owner_may_go) {
    auto stream = std::make_unique<ustream_fd>();
    stream->notify_state = [&] {
        EXPECT_TRUE(stream->eof);
        EXPECT_EQ(ustream_get_read_text(*stream), "last words");
        ++state_changes;
        // The owner destroys the stream inside the stream's own callback, so nothing may touch it
        // after the call returns.
        stream.reset();
    };
    ustream_fd_init(*stream, pipe.read.get());
    write_all(pipe.write.get(), "last words");
    pipe.write.reset();
    run_until([&] { return !stream; });
    run_for(5ms);
    EXPECT_EQ(state_changes, 1);
}

TEST_F(streams, a_pipe_that_is_closed_while_empty_reaches_end_of_file) {
    ustream_fd_init(real, pipe.read.get());
    pipe.write.reset();
    run_until([&] { return state_changes > 0; });
    EXPECT_TRUE(real.eof);
    run_for(5ms);
    EXPECT_EQ(state_changes, 1);
}

TEST_F(streams, a_full_pipe_whose_reader_goes_gives_a_write_error) {
    ustream_fd_init(real, pipe.write.get());
    // A mebibyte is more than a pipe holds by default, so part of it is still queued when the
    // reader goes.
    ustream_write(real, std::string(1 << 20, 'x'));
    pipe.read.reset();
    run_until([&] { return real.write_error && real.output.empty(); });
}

TEST_F(streams, the_state_changes_again_when_the_queue_drains_after_end_of_file) {
    int ends[2];
    // Non-blocking, so that the read below fails on an empty socket instead of stopping the loop
    // that has to refill it.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0);
    pipe = {unique_fd{ends[0]}, unique_fd{ends[1]}};
    ustream_fd_init(real, ends[0]);
    constexpr int size = 1 << 20;
    EXPECT_EQ(ustream_write(real, std::string(size, 'x')), size);
    // This ends only one direction: the stream sees end of file while its peer can still take the
    // queued data.
    shutdown(ends[1], SHUT_WR);
    run_until([&] { return state_changes == 1; });
    EXPECT_FALSE(real.output.empty());

    byte_vector buffer(size);
    // The read comes first in the condition, so each turn empties the socket and makes room for
    // more of the queue.
    run_until([&] { return read(ends[1], buffer.data(), size) < 0 && state_changes == 2; });
    EXPECT_TRUE(real.output.empty());
    EXPECT_FALSE(real.write_error);
}

} // namespace
} // namespace vx
