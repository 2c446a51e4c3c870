// What the kernel and earlier runs leave for the daemon to read: netlink notifications and the prefix file.
#include "core/ulog.h"
#include "ipv6server/kernel/netlink_layer.h"
#include "ipv6server/state/state_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vx;
    using namespace vx::dorozo;

    ulog_open(ulog_stderr, LOG_DAEMON, "fuzz");
    ulog_threshold(LOG_CRIT);
    static dorozo_interface iface;
    static dorozo_interface* list[] = {&iface};
    iface.ifname = "eth0";
    iface.ifindex = 2;
    static netlink_layer layer{
        {[] { return std::vector<dorozo_interface*>{std::begin(list), std::end(list)}; }, [](dorozo_interface&) {}}};
    // Every event names an interface of the daemon's, but for routes without one.
    static bool registered = layer.netevent_handler_register([](netevent event, const netevent_info& info) {
        VX_CHECK(info.iface == &iface || event == netevent::route_add || event == netevent::route_del);
    });
    (void)registered;

    // A buffer aligned as the socket's would be.
    std::vector<uint32_t> aligned((size + 3) / 4);
    if (size != 0)
        std::memcpy(aligned.data(), data, size);
    const byte_view message{reinterpret_cast<const uint8_t*>(aligned.data()), size};
    if (size >= sizeof(nlmsghdr))
        layer.handle_message(netlink_view{message});
    std::ignore = parse_pio_file(text_of(message), "eth0", 1000, 1700000000);
    return 0;
}
