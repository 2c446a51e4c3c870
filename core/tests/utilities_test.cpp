// Local sockets, directories, the circular buffer, and what a peer cannot show of MD5 and Base64.
#include "core/base64.h"
#include "core/cbuf.h"
#include "core/fd_passing.h"
#include "core/files.h"
#include "core/md5.h"
#include "core/spawn.h"
#include "core/usock.h"

#include <gmock/gmock.h>

namespace vx {
namespace {

using namespace std::chrono_literals;

class in_a_directory : public testing::Test {
protected:
    // The call replaces the X's in the string itself, so each test works in a directory of its
    // own, which the destructor removes with its contents.
    in_a_directory() { EXPECT_NE(mkdtemp(directory.data()), nullptr); }
    ~in_a_directory() override { EXPECT_EQ(run_command({"rm", "-r", directory}), 0); }

    std::string directory = testing::TempDir() + "core-XXXXXX";
};

TEST_F(in_a_directory, mkdir_p_makes_parents_and_accepts_only_a_directory) {
    EXPECT_TRUE(mkdir_p(directory + "/a//b/c/"));
    EXPECT_TRUE(is_directory(directory + "/a/b/c"));
    EXPECT_TRUE(mkdir_p(directory + "/a/b/c"));
    ASSERT_TRUE(write_file(directory + "/file", ""));
    // The error tells where the file is in the way: EEXIST as the last part of the path, ENOTDIR
    // as a parent.
    EXPECT_EQ(mkdir_p(directory + "/file").error(), EEXIST);
    EXPECT_EQ(mkdir_p(directory + "/file/a/b").error(), ENOTDIR);
}

TEST_F(in_a_directory, unix_sockets_get_their_flags_and_carry_descriptors) {
    const std::string path = directory + "/socket";
    EXPECT_EQ(usock(usock_unix, path).error(), ENOENT);
    // A local address on Linux has 108 bytes for the path, so 108 characters leave no room for the
    // final zero.
    EXPECT_EQ(usock(usock_unix, std::string(108, 'x')).error(), EINVAL);
    EXPECT_TRUE(usock(usock_unix | usock_server | usock_datagram, directory + "/datagrams"));

    const unique_fd server = *usock(usock_unix | usock_server, path);
    const unique_fd client = *usock(usock_unix | usock_nonblocking | usock_keep_on_exec, path);
    // Descriptors close on exec unless the caller asks to keep them.
    EXPECT_EQ(fcntl(server.get(), F_GETFD), FD_CLOEXEC);
    EXPECT_EQ(fcntl(client.get(), F_GETFD), 0);
    EXPECT_TRUE(fcntl(client.get(), F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(usock_wait_ready(client.get(), 100s), 0);

    const unique_fd accepted{accept(server.get(), nullptr, nullptr)};
    const pipe_ends pipe = *make_pipe();
    EXPECT_EQ(send_with_fd(client.get(), bytes_of("ab"), pipe.write.get()), 2U);
    std::array<uint8_t, 8> buffer;
    unique_fd passed;
    EXPECT_EQ(receive_with_fd(accepted.get(), buffer, passed), 2U);
    // What arrived is a new descriptor for the same pipe, so it can be written to.
    EXPECT_TRUE(write_all(passed.get(), "x"));

    // Nobody reads at the other end, so the buffer fills up. The client must be non-blocking, or
    // the last send would hang instead of failing.
    while (send_with_fd(client.get(), byte_vector(4096), -1)) {
    }
    EXPECT_EQ(usock_wait_ready(client.get(), 1ms), -ETIMEDOUT);
}

TEST(usock, ports_end_at_65535) {
    EXPECT_EQ(usock_port(65535), "65535");
    EXPECT_EQ(usock_port(65536), std::nullopt);
}

TEST(cbuf, what_runs_past_the_end_continues_at_the_start) {
    const cbuf buffer = *cbuf_alloc(0);
    ASSERT_EQ(buffer.size(), page_size());
    // Eight letters start four bytes before the end, so "seam" fills the last bytes and "less" has
    // to appear at offset 0.
    std::ranges::copy(bytes_of("seamless"), buffer.from(buffer.size() - 4).begin());
    EXPECT_EQ(text_of(buffer.from(0).first(4)), "less");
    EXPECT_FALSE(cbuf_alloc(64));
}

TEST(md5, does_not_depend_on_how_the_data_is_cut) {
    const std::string_view text = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
    // The 80 characters exceed one MD5 block of 64 bytes, so the cuts fall before, on and after
    // its end, and the first and last leave one part empty.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        md5_context context;
        md5_hash(bytes_of(text.substr(0, cut)), context);
        md5_hash(bytes_of(text.substr(cut)), context);
        EXPECT_EQ(to_hex(md5_end(context)), "57edf4a22be3c955ac49da2e2107b67a");
    }
    md5_digest digest;
    EXPECT_EQ(md5sum("/", digest).error(), EISDIR);
}

TEST(base64, decoding_is_strict_about_everything_but_white_space) {
    EXPECT_EQ(text_of(*b64_decode(" Zm\t9v\r\nYg= =\v\f")), "foob");
    // Besides wrong lengths and padding, this covers spare bits that are not zero: "Zg==" is
    // valid, but the h in "Zh==" sets a bit that belongs to no byte. The minus sign is from the
    // URL alphabet.
    for (const char* text :
         {"Z", "Z===", "Zg", "Zg=", "Zg===", "Zh==", "Zm8", "Zm9=", "Zm9v=", "Zg==Zg==", "=", "Zm9-"})
        EXPECT_EQ(b64_decode(text), std::nullopt) << text;
}

TEST(base64, a_target_is_never_overrun) {
    char text[5];
    // Three bytes become four characters and a final zero, so four places are too few and five
    // just enough.
    EXPECT_EQ(b64_encode(bytes_of("foo"), std::span{text}.first(4)), -1);
    EXPECT_EQ(b64_encode(bytes_of("foo"), text), 4);
    EXPECT_STREQ(text, "Zm9v");

    std::array<uint8_t, 4> data{9, 9, 9, 9};
    EXPECT_EQ(b64_decode(text, byte_span{data}.first(2)), -1);
    // Three places are enough for the three bytes, and the fourth keeps its 9. Given that place
    // too, the decoder puts a zero after the data but does not count it.
    EXPECT_EQ(b64_decode(text, byte_span{data}.first(3)), 3);
    EXPECT_EQ(data[3], 9);
    EXPECT_EQ(b64_decode(text, data), 3);
    EXPECT_EQ(data[3], 0);
}

} // namespace
} // namespace vx
