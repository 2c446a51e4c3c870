/*
 * Sets up two rings in one udebug context and feeds them: log text goes to the first, netlink
 * messages to the second. The log's callback captures this object and writes to a ring, so the
 * constructor prepares the rings before it opens the log, and the destructor closes the log while
 * they still exist.
 */
#include "netmgr/debug_rings.h"

#include <linux/netlink.h>

namespace vx::netmgr {
namespace {

// These values index rings_, so their order must match the initialisers in the constructor.
enum ring_index : uint8_t { log_ring, netlink_ring };
constexpr uint32_t ring_size = 65536;

} // namespace

debug_rings::debug_rings(log_settings log)
    : rings_{{
          {.info = {"zuvidi_log"}, .default_size = ring_size},
          {.info = {"zuvidi_nl", udebug_format::packet, udebug_link_type_netlink}, .default_size = ring_size},
      }} {
    udebug_auto_connect(context_);
    for (udebug_ubus_ring& ring : rings_)
        udebug_ubus_ring_init(context_, ring);

    log.to_ring = [this](std::string_view text) { udebug_add_text(rings_[log_ring].buf, text); };
    zuvidi_log_open(log);
}

debug_rings::~debug_rings() {
    zuvidi_log_close();
}

void debug_rings::follow_collector(ubus_connection& bus) {
    udebug_ubus_init(collector_, bus, "zuvidi", [this](blob_attr settings, bool enabled) {
        udebug_ubus_apply_config(context_, rings_, settings, enabled);
    });
}

void debug_rings::record_netlink(byte_view message) {
    udebug_netlink_msg(rings_[netlink_ring].buf, NETLINK_ROUTE, message);
}

} // namespace vx::netmgr
