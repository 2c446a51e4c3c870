// netmsg: sends a text to the local network in one datagram, which is how a router without a console shows that now
// is the moment to ask for failsafe mode.

#include "core/unique_fd.h"

#include <arpa/inet.h>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>

namespace vx::netmsg {
namespace {

constexpr uint16_t port = 4919;
constexpr std::string_view magic = "\xde\xad";
constexpr size_t longest_text = 998;

// The size is fixed, and the text always ends in a NUL.
using datagram = std::array<char, magic.size() + longest_text + 1>;

datagram make_datagram(std::string_view text) {
    datagram bytes{};
    magic.copy(bytes.data(), magic.size());
    text.copy(&bytes[magic.size()], longest_text);
    return bytes;
}

int fail(const char* step) {
    std::perror(step);
    return EXIT_FAILURE;
}

int broadcast(in_addr address, const datagram& bytes) {
    const unique_fd udp{socket(AF_INET, SOCK_DGRAM, 0)};
    if (!udp)
        return fail("Opening socket");

    const int on = 1;
    if (setsockopt(udp.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0)
        return fail("setsockopt()");

    const sockaddr_in destination{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = address, .sin_zero = {}};
    const auto* generic = reinterpret_cast<const sockaddr*>(&destination);
    if (sendto(udp.get(), bytes.data(), bytes.size(), 0, generic, sizeof destination) < 0)
        return fail("sendto()");
    return EXIT_SUCCESS;
}

} // namespace
} // namespace vx::netmsg

int main(int argc, char** argv) {
    using namespace vx::netmsg;

    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <ip> \"<message>\"\n", argv[0]);
        return EXIT_FAILURE;
    }
    in_addr address{};
    if (inet_aton(argv[1], &address) == 0) {
        std::fprintf(stderr, "%s: invalid address '%s'\n", argv[0], argv[1]);
        return EXIT_FAILURE;
    }
    return broadcast(address, make_datagram(argv[2]));
}
