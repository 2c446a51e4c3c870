// netns-updown NAMESPACE start|end [JAIL]: what a container runtime tells the network manager when a container starts
// or ends, with the container's network namespace along. Exits with the manager's answer.
#include "bus/ubus.h"
#include "core/files.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include <string_view>

int main(int argc, char** argv) {
    using namespace vx;

    const std::string_view phase = argc >= 3 ? argv[2] : "";
    if (argc < 3 || argc > 4 || (phase != "start" && phase != "end")) {
        fputs("Usage: netns-updown NAMESPACE start|end [JAIL]\n", stderr);
        return UBUS_STATUS_INVALID_ARGUMENT;
    }
    const auto network = open_file(argv[1], O_RDONLY | O_CLOEXEC);
    if (!network) {
        fprintf(stderr, "%s: %s\n", argv[1], strerror(network.error()));
        return UBUS_STATUS_NOT_FOUND;
    }

    ubus_connection bus;
    if (ubus_connect_ctx(bus) != 0)
        return UBUS_STATUS_CONNECTION_FAILED;
    const auto manager = ubus_lookup_id(bus, "network");
    if (!manager)
        return manager.error();

    blob_buf message;
    if (argc == 4)
        blobmsg_add_string(message, "jail", argv[3]);
    blobmsg_add_bool(message, "start", phase == "start");
    return ubus_invoke_fd(bus, *manager, "netns_updown", message.head(), [](blob_attr) {}, 5s, network->get());
}
