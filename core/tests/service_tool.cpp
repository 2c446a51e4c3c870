// Puts the library's streams, sockets, digests and log on the command line, where tests set peers against them.
#include "core/base64.h"
#include "core/files.h"
#include "core/md5.h"
#include "core/ulog.h"
#include "core/usock.h"
#include "core/ustream.h"

#include <cinttypes>
#include <cstdio>

namespace vx {
namespace {

using arguments = std::span<char*>;

int number(const char* text) {
    return parse_number<int>(text, any_base).value();
}

// digest FILE: prints the size, the MD5 and the Base64 text.
int digest(arguments words) {
    md5_digest sum;
    const uint64_t size = md5sum(words[0], sum).value();
    const std::string contents = read_file(words[0]).value();
    const std::string encoded = b64_encode(bytes_of(contents));
    std::printf("%" PRIu64 " %s %s\n", size, to_hex(sum).c_str(), encoded.c_str());
    return text_of(b64_decode(encoded).value()) == contents ? 0 : 1;
}

// connect TYPE HOST PORT TIMEOUT: prints the family and the milliseconds taken, or the error.
int connect_to(arguments words) {
    const auto start = uloop_clock::now();
    sockaddr_storage peer{};
    const auto type = static_cast<unsigned>(number(words[0]));
    const auto socket = usock_inet_timeout(type, words[1], words[2], &peer, milliseconds{number(words[3])});
    if (!socket) {
        std::puts(std::strerror(socket.error()));
        return 1;
    }
    VX_CHECK(!(fcntl(socket->get(), F_GETFL) & O_NONBLOCK));
    const int64_t taken = (uloop_clock::now() - start) / 1ms;
    std::printf("%s %" PRId64 "\n", peer.ss_family == AF_INET6 ? "IPv6" : "IPv4", taken);
    return 0;
}

// echo PATH: sends one client's bytes back to it, and reads no faster than the client does. When the connection has
// ended it says how, and how often the loop woke up afterwards.
int echo(arguments words) {
    constexpr size_t most_queued = 1 << 20;
    const uloop_scope loop;
    const unique_fd server = usock(usock_unix | usock_server, words[0]).value();
    std::puts("listening");
    std::fflush(stdout);
    const unique_fd client{accept(server.get(), nullptr, nullptr)};

    ustream_fd stream;
    stream.notify_write = [&](size_t) { ustream_set_read_blocked(stream, stream.output.size() > most_queued); };
    stream.notify_read = [&](size_t buffered) {
        ustream_write(stream, ustream_get_read_buf(stream));
        ustream_consume(stream, buffered);
        stream.notify_write(0);
    };
    stream.notify_state = [&] {
        if (stream.output.empty())
            uloop_end();
    };
    ustream_fd_init(stream, client.get());
    uloop_run();

    unsigned passes = 0;
    for (const auto end = uloop_clock::now() + 100ms; uloop_clock::now() < end; ++passes)
        uloop_run_timeout(100ms);
    std::printf("%s %u\n", stream.write_error ? "broken" : "finished", passes);
    return 0;
}

// log CHANNELS FACILITY THRESHOLD PRIORITY TEXT [IDENTITY...]: logs the text, once under each identity.
int log_text(arguments words) {
    ulog_threshold(number(words[2]));
    const auto emit = [&](std::optional<std::string_view> identity) {
        ulog_open(number(words[0]), number(words[1]), identity);
        errno = ENOENT;
        ulog(number(words[3]), "%s: %m\n", words[4]);
        VX_CHECK(errno == ENOENT);
    };
    if (words.size() == 5)
        emit(std::nullopt);
    for (const char* identity : words.subspan(5))
        emit(std::string{identity});
    return 0;
}

} // namespace
} // namespace vx

int main(int argc, char** argv) {
    const vx::arguments words{argv, static_cast<size_t>(argc)};
    const std::string_view command = words[1];
    if (command == "digest")
        return vx::digest(words.subspan(2));
    if (command == "connect")
        return vx::connect_to(words.subspan(2));
    return command == "echo" ? vx::echo(words.subspan(2)) : vx::log_text(words.subspan(2));
}
