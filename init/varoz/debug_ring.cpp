/*
 * Opens a debug ring on construction and sends ulog's messages to it; attach later lets settings
 * from the bus reconfigure that ring.
 */
#include "init/varoz/debug_ring.h"

#include <pthread.h>

namespace vx::init {

debug_ring::debug_ring() {
    udebug_auto_connect(context_);
    udebug_ubus_ring_init(context_, rings_.front());
    ulog_udebug(&rings_.front().buf);
    // Runs in the child after each fork, so the parent's logging is unaffected.
    pthread_atfork(nullptr, nullptr, [] { ulog_udebug(nullptr); }); // a ring has one writer
}

void debug_ring::attach(ubus_connection& bus) {
    udebug_ubus_init(configuration_, bus, "varoz", [this](blob_attr settings, bool enabled) {
        udebug_ubus_apply_config(context_, rings_, settings, enabled);
    });
}

} // namespace vx::init
