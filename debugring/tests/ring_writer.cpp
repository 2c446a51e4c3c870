// A stand-in for a daemon with rings.
//
//     ring-writer fixed SOCKET    has one ring, and writes each line of its input into it
//     ring-writer flood COUNT     writes so many entries and ends
//     ring-writer configured      has the rings that the bus object "udebug" asks for, and keeps writing into them
#include "core/ustream.h"
#include "debugring/bus_config.h"

#include <cstdio>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

namespace vx {
namespace {

void fixed(zstring_view socket) {
    // Static, because the ring's info only refers to the flags. The second lies above the low 32
    // bits.
    static constexpr udebug_buf_flag flags[] = {{"low", 1}, {"high", uint64_t{1} << 40}};
    udebug_context context;
    udebug_buf ring;
    udebug_auto_connect(context, socket);
    udebug_buf_init(ring, 300, 5000);
    udebug_buf_add(context, ring, {"lines", udebug_format::text, 7, flags});

    ustream_fd input;
    // What one read delivers becomes one entry. It is consumed last, as the text lies in the
    // stream's buffer until then.
    input.notify_read = [&](size_t length) {
        udebug_add_text(ring, trim(ustream_get_read_text(input)));
        ustream_consume(input, length);
    };
    // The end of the input changes the stream's state, which ends the loop.
    input.notify_state = uloop_end;
    ustream_fd_init(input, STDIN_FILENO);
    uloop_run();
}

// Needs neither a collector nor an event loop. Beyond 1024 entries it writes over its own oldest
// ones.
void flood(unsigned count) {
    udebug_buf ring;
    VX_CHECK(udebug_buf_init(ring, 1024, 65536) == 0);
    for (unsigned i = 0; i < count; ++i) {
        udebug_entry_init(ring);
        udebug_entry_printf(ring, "entry %u", i);
        udebug_entry_add(ring);
    }
}

class configured_daemon {
public:
    configured_daemon() {
        udebug_auto_connect(context_);
        ubus_auto_connect(bus_);
        uloop_interval_set(ticker_, 20ms);
    }

private:
    void on_connected() { udebug_ubus_init(glue_, bus_, "writer", bind<&configured_daemon::apply>(this)); }

    void apply(blob_attr settings, bool enabled) {
        udebug_ubus_apply_config(context_, rings_, settings, enabled);
        // Reports the "step" found in the settings, so that whoever set them can tell when they
        // took effect. The flush is needed because output to a pipe is buffered.
        std::printf("applied %s\n", blobmsg_get_string(blobmsg_find(settings, "step")).c_str());
        std::fflush(stdout);
    }

    // Writes to both rings without asking whether they are on, since one that is off ignores it.
    void tick() {
        // The length covers both parts: 16 bytes of header and 8 of address make 24.
        constexpr nlmsghdr header{.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg)), .nlmsg_type = RTM_NEWADDR};
        constexpr ifaddrmsg address{.ifa_family = AF_INET, .ifa_prefixlen = 24};
        udebug_add_text(rings_[0].buf, "tick");
        // The temporary writer lasts until the call returns, and so does the view of its bytes.
        udebug_netlink_msg(rings_[1].buf, NETLINK_ROUTE, byte_writer{}.object(header).object(address).view());
    }

    udebug_context context_;
    // tick relies on this order: text in the first, netlink messages in the second.
    udebug_ubus_ring rings_[2] = {
        {{"log"}, 65536, 1024},
        {{"nl", udebug_format::packet, udebug_link_type_netlink}, 8192, 0},
    };
    ubus_auto_connection bus_{bind<&configured_daemon::on_connected>(this)};
    udebug_ubus glue_;
    uloop_interval ticker_{bind<&configured_daemon::tick>(this)};
};

} // namespace
} // namespace vx

int main(int /*argc*/, char** argv) {
    const vx::uloop_scope loop;
    // A mode must be given. One that is neither "fixed" nor "flood" runs the configured daemon.
    const std::string_view mode = argv[1];
    if (mode == "fixed") {
        vx::fixed(argv[2]);
    } else if (mode == "flood") {
        vx::flood(vx::parse_number<unsigned>(argv[2]).value());
    } else {
        const vx::configured_daemon daemon;
        vx::uloop_run();
    }
}
