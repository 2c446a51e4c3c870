// Feeds the daemon what two clients send, root and another user. The input is a series of pieces: one byte that picks
// the client and says whether a descriptor goes along, one with the length, and that many bytes.
#include "bus/daemon/broker.h"
#include "core/fd_passing.h"

#include <sys/socket.h>

using namespace vx;

namespace {

unique_fd connect_client(ravad::broker& broker, const ravad::credentials& who) {
    std::array<int, 2> ends{};
    VX_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends.data()) == 0);
    broker.add_client(unique_fd{ends[0]}, who);
    return unique_fd{ends[1]};
}

void let_daemon_run() {
    for (int pass = 0; pass < 3; ++pass)
        uloop_run_timeout(0ms);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uloop_scope loop;

    // Ids that the fuzzer can guess.
    uint32_t next_id = ubus_first_dynamic_id;
    ravad::broker broker{[&next_id] { return std::optional{next_id++}; }};
    std::array clients = {connect_client(broker, {0, 0, "root", "root"}),
                          connect_client(broker, {1, 0, "user", "root"})};

    for (byte_reader input{{data, size}}; !input.empty();) {
        const uint8_t choice = input.u8();
        const byte_view piece = input.bytes(input.u8());
        (void)send_with_fd(clients[choice & 1].get(), piece, (choice & 2) != 0 ? STDIN_FILENO : -1);
        let_daemon_run();
    }
    for (unique_fd& client : clients) {
        client.reset();
        let_daemon_run();
    }
    return 0;
}
