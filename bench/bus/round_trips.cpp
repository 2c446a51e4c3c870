// Round trips a second: `bus-round-trips` between two processes on a bare socket, and `bus-round-trips SOCKET OBJECTS`
// as calls to bus-sample-server, with that many other objects on the bus.
#include "bench/bus/rate.h"
#include "bus/ubus.h"

#include <list>
#include <sys/socket.h>

using namespace vx;

namespace {

void measure_bare_socket() {
    std::array<int, 2> ends{};
    VX_CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, ends.data()) == 0);
    std::array<uint8_t, 64> message{};
    const auto put = [&](int socket) { return write(socket, message.data(), message.size()) > 0; };
    const auto get = [&](int socket) { return read(socket, message.data(), message.size()) > 0; };

    if (fork() == 0) {
        close(ends[0]);
        while (get(ends[1]) && put(ends[1])) {
        }
        _exit(0);
    }
    print_rate([&] { return put(ends[0]) && get(ends[0]); });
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
    else
        measure_bare_socket();
}
