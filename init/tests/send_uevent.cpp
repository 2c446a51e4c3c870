// send-uevent [-f] [-n COUNT] NAME=value...: has the kernel broadcast a device event.
// With -f the event is forged instead: it goes straight to the listeners, from this process.

#include "core/bytes.h"
#include "core/options.h"
#include "core/unique_fd.h"

#include <cstdio>
#include <linux/netlink.h>
#include <sys/socket.h>

int main(int argc, char** argv) {
    using namespace vx;

    bool forged = false;
    unsigned count = 1;
    option_scanner options{argc, argv, "fn:"};
    while (const auto option = options.next()) {
        if (option->key == 'f')
            forged = true;
        else if (option->key == 'n')
            count = parse_number<unsigned>(option->argument).value_or(1);
        else
            return 2;
    }

    // For the operands A=1 and B=2 this is "change@/test", "A=1" and "B=2", each ended by a null
    // byte.
    std::string message = concat("change@/test", '\0', join(options.operands(), {"\0", 1}), '\0');
    if (!forged) {
        // The kernel takes only requests of a type from NLMSG_MIN_TYPE up, and the length must
        // count the header as well as the text. Listeners get the bare text, so a forged event
        // goes without a header.
        const nlmsghdr header{.nlmsg_len = static_cast<uint32_t>(sizeof header + message.size()),
                              .nlmsg_type = NLMSG_MIN_TYPE,
                              .nlmsg_flags = NLM_F_REQUEST};
        message.insert(0, text_of(object_bytes(header)));
    }

    const unique_fd netlink{socket(AF_NETLINK, SOCK_DGRAM, NETLINK_KOBJECT_UEVENT)};
    // Port 0 without a group addresses the kernel itself; group 1 is the multicast group on which
    // listeners await its events.
    const sockaddr_nl target{.nl_family = AF_NETLINK, .nl_groups = forged ? 1U : 0U};
    const auto* address = reinterpret_cast<const sockaddr*>(&target);
    for (; count > 0; --count) {
        if (sendto(netlink.get(), message.data(), message.size(), 0, address, sizeof target) < 0) {
            std::perror("send-uevent");
            return 1;
        }
    }
}
