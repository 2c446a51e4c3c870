// The library without a daemon: over channels, and against a peer whose bytes are written by hand.
#include "bus/client/receive_buffer.h"
#include "bus/tests/support.h"
#include "core/fd_passing.h"
#include "core/files.h"

namespace vx {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

class channel : public testing::Test {
protected:
    void SetUp() override {
        auto other = ubus_channel_create(*near_, {});
        ASSERT_TRUE(other);
        raw_ = std::move(*other);
        ubus_add_uloop(*near_);
    }

    void serve_far_end(ubus_handler handler) {
        ASSERT_EQ(ubus_channel_connect(*far_, std::move(raw_), handler), 0);
        ubus_add_uloop(*far_);
    }

    // Header, container and attributes in hexadecimal.
    void inject(std::string digits) {
        std::erase(digits, ' ');
        ASSERT_TRUE(write_all(raw_.get(), from_hex(digits).value()));
    }
    static byte_vector status_bytes(unsigned seq, unsigned status, unsigned version = 0) {
        return from_hex(strprintf("%02x01%04x000000070000000c01000008%08x", version, seq, status)).value();
    }
    void inject_status(unsigned seq, unsigned status, unsigned version = 0) {
        ASSERT_TRUE(write_all(raw_.get(), status_bytes(seq, status, version)));
    }
    void inject_empty_data(unsigned seq) { inject(strprintf("0002%04x 00000007 00000008 07000004", seq)); }

    void call(ubus_pending_request& request) { ASSERT_EQ(ubus_invoke_async(*near_, 7, "m", {}, request), 0); }

    uloop_scope loop_;
    std::unique_ptr<ubus_connection> near_ = std::make_unique<ubus_connection>();
    std::unique_ptr<ubus_connection> far_ = std::make_unique<ubus_connection>();
    unique_fd raw_;
};

TEST_F(channel, a_call_has_the_documented_bytes) {
    ubus_pending_request request;
    call(request);
    std::array<uint8_t, 32> sent{};
    ASSERT_EQ(read_full(raw_.get(), sent), sent.size());
    EXPECT_EQ(to_hex(sent), "00050001"
                            "00000007"
                            "00000018"
                            "0300000800000007"
                            "040000066d000000"
                            "07000004");
}

TEST_F(channel, foreign_versions_and_unknown_replies_are_skipped_whole) {
    recorded request;
    call(request);
    inject_status(1, 6, 1);
    inject_status(2, 6);
    inject("00010001 00000008 0000000c 0100000800000006"); // another peer
    inject("00010001 00000007 0000000c 0100000506000000"); // a status of one byte
    ASSERT_TRUE(request.ends());
    EXPECT_THAT(request.log, ElementsAre("Invalid argument"));
}

TEST_F(channel, an_impossible_length_loses_the_connection) {
    recorded left_to_the_loop;
    call(left_to_the_loop);
    int losses = 0;
    near_->on_lost = [&] { ++losses; };
    inject("00010001 00000007 00100004");

    EXPECT_EQ(ubus_invoke(*near_, 7, "m", {}, {}, ubus_forever), UBUS_STATUS_CONNECTION_FAILED);
    EXPECT_THAT(left_to_the_loop.log, ElementsAre("Request timed out"));
    EXPECT_EQ(losses, 1);
    EXPECT_EQ(ubus_invoke(*near_, 7, "m", {}, {}, ubus_forever), UBUS_STATUS_INVALID_ARGUMENT);
}

TEST_F(channel, half_a_reply_does_not_outlast_the_time_limit) {
    inject("00010001 00000007 0000000c 0100");
    EXPECT_EQ(ubus_invoke(*near_, 7, "m", {}, {}, 20ms), UBUS_STATUS_TIMEOUT);
    inject("000800000000");
    inject_status(2, 8);
    EXPECT_EQ(ubus_invoke(*near_, 7, "m", {}, {}, patience), UBUS_STATUS_NOT_SUPPORTED);
}

TEST_F(channel, replies_wait_for_a_running_data_callback) {
    recorded request;
    request.on_data = [this, &request](blob_attr) {
        request.log.emplace_back("begin");
        if (request.log.size() == 1) {
            EXPECT_EQ(ubus_invoke(*near_, 7, "m", {}, {}, patience), 0);
        }
        request.log.emplace_back("end");
    };
    call(request);
    inject_empty_data(1);
    inject_empty_data(1);
    inject_status(1, 0);
    inject_status(2, 0);
    ASSERT_TRUE(request.ends());
    EXPECT_THAT(request.log, ElementsAre("begin", "end", "begin", "end", "Success"));
}

TEST_F(channel, requests_can_be_aborted_destroyed_and_flushed) {
    recorded aborted;
    recorded flushed;
    auto destroyed = std::make_unique<ubus_pending_request>();
    destroyed->on_data = [&](blob_attr) { destroyed.reset(); };
    call(aborted);
    call(*destroyed);
    call(flushed);
    ubus_abort_request(aborted);
    for (const unsigned seq : {1, 2}) {
        inject_empty_data(seq);
        inject_empty_data(seq);
        inject_status(seq, 0);
    }
    ASSERT_TRUE(eventually([&] { return !destroyed; }));
    EXPECT_THAT(aborted.log, IsEmpty());
    EXPECT_EQ(ubus_complete_request(aborted, ubus_forever), UBUS_STATUS_NO_DATA);

    flushed.on_complete = [this, &flushed](ubus_status_code status) {
        flushed.log.emplace_back(ubus_strerror(status));
        call(flushed);
    };
    ubus_flush_requests(*near_);
    EXPECT_THAT(flushed.log, ElementsAre("Request timed out"));
    EXPECT_TRUE(flushed.pending());
}

TEST_F(channel, deferred_requests_are_answered_later_or_when_dropped) {
    std::vector<ubus_incoming_request> kept;
    serve_far_end([&](ubus_incoming_request& request, blob_attr) {
        kept.push_back(ubus_defer_request(request));
        return UBUS_STATUS_UNKNOWN_ERROR;
    });
    std::array<recorded<>, 3> requests;
    auto& [answered, abandoned, dropped] = requests;
    for (auto& request : requests)
        call(request);
    ASSERT_TRUE(eventually([&] { return kept.size() == requests.size(); }));

    EXPECT_EQ(ubus_send_reply(kept[0], from_json(R"({"a":1})")), 0);
    ubus_complete_deferred_request(kept[0], UBUS_STATUS_OK);
    EXPECT_EQ(ubus_send_reply(kept[0], {}), UBUS_STATUS_NO_DATA);
    ubus_abandon_request(kept[1]);
    kept.clear();

    ASSERT_TRUE(dropped.ends());
    EXPECT_THAT(answered.log, ElementsAre(R"({"a":1})", "Success"));
    EXPECT_TRUE(abandoned.pending());
    EXPECT_THAT(dropped.log, ElementsAre("No response"));
}

TEST_F(channel, calls_wait_with_their_descriptors_while_a_handler_is_waiting) {
    std::vector<std::string> log;
    serve_far_end([this, &log](ubus_incoming_request& request, blob_attr message) {
        log.push_back(request.method);
        if (request.method == "first") {
            EXPECT_EQ(ubus_invoke(*far_, 0, "back", {}, {}, 20ms), UBUS_STATUS_TIMEOUT);
        }
        log.push_back(request.caller_fd ? read_all(request.caller_fd.get()).value() : to_json(message));
        return UBUS_STATUS_OK;
    });
    auto pipe = make_pipe().value();
    ASSERT_TRUE(write_all(pipe.write.get(), "piped"));
    pipe.write.reset();

    recorded first;
    recorded second;
    ubus_invoke_async(*near_, 0, "first", from_json(R"({"kept":true})"), first);
    ubus_invoke_async_fd(*near_, 0, "second", {}, second, pipe.read.get());
    ASSERT_TRUE(second.ends());
    EXPECT_THAT(log, ElementsAre("first", R"({"kept":true})", "second", "piped"));
}

TEST_F(channel, a_descriptor_goes_to_the_reply_whose_first_byte_came_with_it) {
    // Status replies to three calls, all written before the first read. A write holds whole replies ("1"), or the
    // part of one before ("1<") or after ("1>") a cut past its prefix; the descriptor goes with the marked writes.
    struct write {
        std::vector<std::string_view> replies;
        bool with_fd = false;
    };
    struct example {
        std::vector<write> writes;
        std::array<std::string_view, 3> passed;
    };
    const std::vector<example> examples{
        {{{{"1"}}, {{"2"}, true}, {{"3"}}}, {"", "piped", ""}},
        {{{{"1"}}, {{"2", "3"}, true}}, {"", "piped", ""}},
        {{{{"1", "2"}, true}, {{"3"}}}, {"piped", "", ""}},
        {{{{"1", "2"}}, {{"3"}, true}}, {"", "", "piped"}},
        {{{{"1", "2<"}}, {{"2>", "3"}, true}}, {"", "", "piped"}},
        {{{{"1<"}}, {{"1>", "2", "3"}, true}}, {"", "piped", ""}},
    };
    uint16_t seq = 0;
    for (const example& example : examples) {
        SCOPED_TRACE(testing::PrintToString(example.passed));
        std::array<recorded<>, 3> requests;
        std::array<uint16_t, 3> seqs{};
        std::array<std::string, 3> passed;
        for (size_t index = 0; index < requests.size(); ++index) {
            requests[index].on_fd = [&passed, index](unique_fd fd) {
                passed[index] = read_all(fd.get()).value_or("?");
            };
            call(requests[index]);
            seqs[index] = ++seq;
        }
        for (const write& write : example.writes) {
            byte_vector bytes;
            for (const std::string_view reply : write.replies) {
                const byte_vector whole = status_bytes(seqs.at(reply[0] - '1'), 0);
                const auto cut = whole.begin() + ubus_prefix_size + 4;
                bytes.insert(bytes.end(), reply.ends_with('>') ? cut : whole.begin(),
                             reply.ends_with('<') ? cut : whole.end());
            }
            auto pipe = make_pipe().value();
            ASSERT_TRUE(write_all(pipe.write.get(), "piped"));
            pipe.write.reset();
            ASSERT_EQ(send_with_fd(raw_.get(), bytes, write.with_fd ? pipe.read.get() : -1), bytes.size());
        }
        ASSERT_TRUE(eventually([&] { return std::ranges::none_of(requests, &ubus_pending_request::pending); }));
        EXPECT_THAT(passed, ElementsAreArray(example.passed));
    }
}

TEST_F(channel, a_connection_may_be_destroyed_by_its_own_callbacks) {
    serve_far_end([this](ubus_incoming_request&, blob_attr) {
        far_.reset();
        return UBUS_STATUS_OK;
    });
    near_->on_lost = [this] { near_.reset(); };
    recorded request;
    call(request);
    ASSERT_TRUE(eventually([&] { return !near_; }));
    EXPECT_THAT(request.log, ElementsAre("Request timed out"));
}

TEST_F(channel, refuses_what_it_cannot_carry) {
    ubus_registered_object object;
    blob_buf oversized;
    blobmsg_add_string(oversized, "", std::string(ubus_max_message_length, 'x'));

    EXPECT_EQ(ubus_add_object(*near_, object), UBUS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(ubus_lookup(*near_, {}, {}), UBUS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(ubus_send_event(*near_, "e", {}), UBUS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(ubus_invoke(*near_, 7, "m", oversized.head(), {}, patience), UBUS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(ubus_invoke_fd(*near_, 7, "m", {}, {}, patience, 12345), UBUS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(ubus_reconnect(*near_), -1);

    serve_far_end({});
    recorded request;
    call(request);
    ASSERT_TRUE(request.ends());
    EXPECT_THAT(request.log, ElementsAre("Not found"));
}

TEST(receive_buffer, shrinks_with_the_seventeenth_smaller_message) {
    constexpr size_t kibibyte = 1024;
    ubus_receive_buffer buffer;
    (void)buffer.fit(200 * kibibyte);
    for (int count = 0; count < 16; ++count)
        (void)buffer.fit(4);
    EXPECT_EQ(buffer.capacity(), 256 * kibibyte);
    (void)buffer.fit(65 * kibibyte);
    EXPECT_EQ(buffer.capacity(), 128 * kibibyte);
}

} // namespace
} // namespace vx
