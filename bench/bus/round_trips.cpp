// Round trips a second: `bus-round-trips` between two processes on a bare socket; `bus-round-trips relay` the same
// through a third process that passes each message on, as any broker must, and no more; and
// `bus-round-trips SOCKET OBJECTS` as calls to bus-sample-server, with that many other objects on the bus.
#include "bench/bus/rate.h"
#include "bus/ubus.h"

#include <list>
#include <poll.h>
#include <sys/socket.h>

using namespace vx;

namespace {

using message = std::array<uint8_t, 64>;

bool put(int socket, message& bytes) {
    return write(socket, bytes.data(), bytes.size()) > 0;
}

bool get(int socket, message& bytes) {
    return read(socket, bytes.data(), bytes.size()) > 0;
}

std::array<unique_fd, 2> socket_pair() {
    std::array<int, 2> ends{};
    VX_CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, ends.data()) == 0);
    return {unique_fd{ends[0]}, unique_fd{ends[1]}};
}

// Answers each message on `end` until the other end closes. The other ends are closed first, so that they can.
void start_echo(unique_fd end, std::initializer_list<int> others) {
    if (fork() != 0)
        return;
    for (const int other : others)
        close(other);
    message bytes{};
    while (get(end.get(), bytes) && put(end.get(), bytes)) {
    }
    _exit(0);
}

// Waits for either socket, as a daemon's event loop does, and passes on what it reads.
void start_relay(unique_fd first, unique_fd second, std::initializer_list<int> others) {
    if (fork() != 0)
        return;
    for (const int other : others)
        close(other);
    std::array<pollfd, 2> sockets{{{.fd = first.get(), .events = POLLIN}, {.fd = second.get(), .events = POLLIN}}};
    std::array<uint8_t, 4096> buffer{};
    while (poll(sockets.data(), sockets.size(), -1) > 0) {
        for (size_t index = 0; index < sockets.size(); ++index) {
            if (sockets[index].revents == 0)
                continue;
            const ssize_t count = recv(sockets[index].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (count <= 0 || send(sockets[1 - index].fd, buffer.data(), static_cast<size_t>(count), 0) != count)
                _exit(0);
        }
    }
    _exit(0);
}

void measure_bare_socket() {
    auto [near, far] = socket_pair();
    start_echo(std::move(far), {near.get()});
    message bytes{};
    print_rate([&] { return put(near.get(), bytes) && get(near.get(), bytes); });
}

void measure_relay() {
    auto [near, relay_near] = socket_pair();
    auto [relay_far, far] = socket_pair();
    start_echo(std::move(far), {near.get(), relay_near.get(), relay_far.get()});
    start_relay(std::move(relay_near), std::move(relay_far), {near.get()});
    message bytes{};
    print_rate([&] { return put(near.get(), bytes) && get(near.get(), bytes); });
}

void measure_bus(zstring_view socket, unsigned crowd_size) {
    std::list<ubus_registered_object> crowd;
    const auto bus = ubus_connect(socket);
    VX_CHECK(bus);
    for (unsigned index = 0; index < crowd_size; ++index) {
        crowd.emplace_back().name = strprintf("crowd.%u", index);
        VX_CHECK(ubus_add_object(*bus, crowd.back()) == UBUS_STATUS_OK);
    }

    const uint32_t sample = ubus_lookup_id(*bus, "sample").value();
    blob_buf message;
    blobmsg_add_string(message, "text", "hello");
    print_rate([&] { return ubus_invoke(*bus, sample, "echo", message.head(), {}, 10s) == UBUS_STATUS_OK; });
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3)
        measure_bus(argv[1], parse_number<unsigned>(argv[2]).value());
    else if (argc == 2 && argv[1] == std::string_view{"relay"})
        measure_relay();
    else
        measure_bare_socket();
}
