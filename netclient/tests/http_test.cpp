/*
 * Checks URL parsing, response reading, client redirects and the progress line against fixed text,
 * without a network. The response tests feed a reader that takes the head first and then lets the
 * framing pick the body out of whatever is left of each piece. The client tests put a parsed head
 * straight into the client and look at its target before and after a redirect.
 */
#include "netclient/download/progress.h"
#include "netclient/http/client.h"
#include "netclient/tests/response_reading.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(url, parsing) {
    // The last @ before the path ends the credentials, so a password may hold one itself. Printing
    // the URL drops credentials and fragment, adds the missing path and escapes the space.
    const auto url = zavuvoz_url::parse("https://a%40b:p@ss@[fd00::1]:8443?x=a b#top", "other").value();
    EXPECT_EQ(url.credentials, "a@b:p@ss");
    EXPECT_EQ(url.host, "fd00::1");
    EXPECT_EQ(url.to_string(), "https://[fd00::1]:8443/?x=a%20b");
    // Each entry breaks one rule: scheme, empty host, port above 65535, unclosed bracket, cut
    // escape, and a line break that could end a request line early.
    for (const char* bad :
         {"ftp://h/", "http://", "http://h:99999/", "http://[::1/", "http://u%4@h/", "http://h/a\r\nb"})
        EXPECT_FALSE(zavuvoz_url::parse(bad)) << bad;

    // The slash inside the query must not count as a path separator, and a trailing slash does not
    // make the name empty.
    EXPECT_EQ(zavuvoz_get_url_filename("/dir/file.bin/?x=1/2", "-"), "file.bin");
    EXPECT_EQ(zavuvoz_get_url_filename("/", "-"), "-");
    EXPECT_EQ(mask_url_secret("http://u:p@ss@h:1/a@b"), "http://u:***@h:1/a@b");
}

TEST(url, references_resolve_and_credentials_stay_at_home) {
    const auto base = zavuvoz_url::parse("http://u:p@h/dir/a?q").value();
    const std::pair<const char*, const char*> cases[] = {
        {"b", "http://h/dir/b"},          {"../../b/./c/..", "http://h/b/"},
        {"?r", "http://h/dir/a?r"},       {"/x?u=http://y", "http://h/x?u=http://y"},
        {"//other/z", "http://other/z"},  {"https://h/", "https://h/"},
        {"http://h:81/", "http://h:81/"},
    };
    for (const auto& [reference, expected] : cases) {
        const auto target = base.resolve(reference).value();
        EXPECT_EQ(target.to_string(), expected);
        EXPECT_EQ(target.credentials.has_value(), std::string_view{expected}.starts_with("http://h/")) << reference;
    }
    EXPECT_FALSE(base.resolve("file:///etc/shadow"));
}

TEST(response, reads_the_same_in_pieces_of_any_size) {
    // Chunked framing must win over Content-Length: 1. The size 00A is hexadecimal for ten bytes,
    // so the line break between 0123 and 6789 is data. The trailing "next" lies past the end and
    // must not reach the body.
    constexpr std::string_view text = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\nX-Folded: a\r\n\tb\r\nno colon\r\n"
                                      "Content-Length: 1\r\nTransfer-Encoding: Chunked\r\n\r\n"
                                      "2;x=y\r\nab\r\n00A\r\n0123\r\n6789\r\n0\r\nTrailer: 1\r\n\r\nnext";
    for (size_t size = 1; size <= text.size(); ++size) {
        const response_reading reading{text, size};
        ASSERT_EQ(reading.head.value().status, 200);
        EXPECT_EQ(reading.head->header("x-folded"), "a b");
        EXPECT_EQ(reading.body, "ab0123\r\n6789");
        EXPECT_TRUE(reading.framing.finished());
    }
}

TEST(response, what_cannot_be_framed_is_never_complete) {
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Of the sizes, 10000000000000000 is 2^64 and 8000000000000000 is 2^63, one more than a signed
    // 64-bit number holds. In "1\r\nab" a second byte stands where the chunk's line end belongs.
    for (const std::string& text : {
             chunked + "zz\r\n",
             chunked + "-1\r\n",
             chunked + "10000000000000000\r\n",
             chunked + "8000000000000000\r\n",
             chunked + "1\r\nab\r\n0\r\n\r\n",
             std::string{"HTTP/1.1 OK\r\n\r\n"},
             std::string{"HTTP/1.1 OK\r\nServer: on the rest it is silent\r\n"},
             std::string{"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n"},
             "HTTP/1.1 200 OK\r\n" + std::string(70'000, 'x'),
         }) {
        EXPECT_TRUE(response_reading(text, 1000).framing.broken()) << text.substr(0, 80);
    }
    // 4294967297 is 2^32 + 1: cut to 32 bits it would be 1, and the single x would wrongly
    // complete the body.
    EXPECT_FALSE(response_reading("HTTP/1.1 200 OK\r\nContent-Length: 4294967297\r\n\r\nx", 9).framing.complete());
    EXPECT_FALSE(response_reading(chunked + "7FFFFFFFFFFFFFFF\r\nx", 9).framing.broken());
}

TEST(client, https_needs_a_context) {
    const auto client = zavuvoz_new("https://localhost/", {}, {});
    EXPECT_STREQ(zavuvoz_strerror(zavuvoz_connect(*client)), "missing ssl context");
}

TEST(client, a_redirect_from_https_to_http_is_refused) {
    for (const auto& [location, refused] : {std::pair{"http://localhost/x", true}, {"https://h/x", false}}) {
        const auto client = zavuvoz_new("https://localhost/", {}, {});
        const std::string text = concat("HTTP/1.1 302 Found\r\nLocation: ", location, "\r\n\r\n");
        std::string_view head = text;
        // feed moves the view past what it has read, so it needs a variable of its own rather than
        // the string.
        client->response = http_head_reader{}.feed(head).value();
        EXPECT_EQ(zavuvoz_http_redirect_leaves_tls(*client, zavuvoz_http_redirect_target(*client).value()), refused);
        EXPECT_EQ(zavuvoz_http_redirect(*client), -1); // refused, or no TLS context to follow it with
        EXPECT_EQ(client->target().to_string(), refused ? "https://localhost/" : location) << location;
    }
}

TEST(progress, line) {
    using download::progress_line;
    // A quarter took 1221 s, so the other three take 3663 s, which is 1:01:03. The name is cut to
    // 20 characters, and 5,000,000,000 / 2^20 gives 4768M.
    EXPECT_EQ(progress_line({"a-rather-long-file-name", 0, 5'000'000'000, 20'000'000'000, 1221s}, "57"),
              "a-rather-long-file-n  25% |**      |  4768M  1:01:03 ETA");
    EXPECT_EQ(progress_line({"-", 0, 99'999, {}, 9s, 5s}, ""), "-                    99999   - stalled -");
}

} // namespace
} // namespace vx
