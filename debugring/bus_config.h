// Switching a daemon's rings on and off from outside: the collector's bus object "udebug" says which it wants, and how
// large. Without a collector no configuration arrives, and the rings stay as the daemon made them.
//
//     udebug_context debug_;
//     udebug_ubus_ring rings_[1] = {{.info = {"my_log"}, .default_size = 65536, .default_entries = 1024}};
//     udebug_ubus glue_;
//
//     udebug_auto_connect(debug_);
//     ulog_udebug(&rings_[0].buf);
//     udebug_ubus_init(glue_, bus_, "my_service", [this](blob_attr settings, bool enabled) {
//         udebug_ubus_apply_config(debug_, rings_, settings, enabled);
//     });
#pragma once

#include "bus/ubus.h"
#include "core/export.h"
#include "debugring/context.h"

#include <span>
#include <string>

namespace vx {

struct udebug_ubus_ring {
    udebug_buf_info info;
    uint32_t default_size = 0;
    uint32_t default_entries = 0;

    // As last configured; 0 stands for the default.
    uint32_t size = 0;
    uint32_t entries = 0;
    udebug_buf buf{};
};

// Switches the ring on and registers it.
VX_EXPORT void udebug_ubus_ring_init(udebug_context& context, udebug_ubus_ring& ring);

// Brings each ring in line with the service's settings. One that changes its size loses its contents.
VX_EXPORT void udebug_ubus_apply_config(udebug_context& context, std::span<udebug_ubus_ring> rings, blob_attr settings,
                                        bool enabled);

class VX_EXPORT udebug_ubus {
public:
    using callback = delegate<void(blob_attr settings, bool enabled)>;

    udebug_ubus();

private:
    friend void udebug_ubus_init(udebug_ubus&, ubus_connection&, std::string_view, callback);
    friend void udebug_ubus_free(udebug_ubus&);

    bool on_new_object(zstring_view path);
    ubus_status_code on_notify(ubus_incoming_request& request, blob_attr message);
    void request_config();
    void on_config(blob_attr message);

    std::string service_;
    callback apply_;
    ubus_subscriber_object subscriber_;
    uloop_timeout request_timer_{bind<&udebug_ubus::request_config>(this)};
    ubus_pending_request request_{bind<&udebug_ubus::on_config>(this)};
    uloop_timeout request_limit_{[this] { ubus_abort_request(request_); }};
};

// `apply` is called with the service's settings whenever the collector appears or changes them.
VX_EXPORT void udebug_ubus_init(udebug_ubus& glue, ubus_connection& bus, std::string_view service,
                                udebug_ubus::callback apply);
VX_EXPORT void udebug_ubus_free(udebug_ubus& glue);

} // namespace vx
