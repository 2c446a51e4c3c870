#include "netmgr/daemon.h"

#include "netmgr/proto/shell.h"

#include <csignal>

namespace vx::netmgr {
namespace {

constexpr std::array ending_signals{SIGINT, SIGTERM, SIGUSR1, SIGUSR2};
constexpr std::chrono::seconds reconnect_interval = 2s;

enum ring_index : uint8_t { log_ring, netlink_ring };
constexpr uint32_t ring_size = 65536;

} // namespace

network_daemon::network_daemon(const daemon_settings& settings)
    : settings_{settings}, rings_{{
                               {.info = {"zuvidi_log"}, .default_size = ring_size},
                               {
                                   .info = {"zuvidi_nl", udebug_format::packet, udebug_link_type_netlink},
                                   .default_size = ring_size,
                               },
                           }} {
    for (size_t i = 0; i < ending_signals.size(); ++i) {
        signals_[i].cb = [this] { end(outcome::ended); };
        uloop_signal_add(signals_[i], ending_signals[i]);
    }
    open_log_and_rings();
}

network_daemon::~network_daemon() {
    devices_.abandon();
    zuvidi_log_open(settings_.log); // without the ring, which is about to go
}

network_daemon::outcome network_daemon::run() {
    if (!connect()) {
        fputs("Failed to connect to ubus\n", stderr);
        return outcome::failed;
    }
    if (!kernel_.open()) {
        fputs("Failed to initialize system control\n", stderr);
        return outcome::failed;
    }

    proto_shell_discover(interfaces_.protocols, settings_.main_directory);
    external_types_.load(settings_.main_directory + "/extdev-config");
    load_scripts();
    config_.config_init_all();
    uloop_run();
    return outcome_;
}

void network_daemon::open_log_and_rings() {
    udebug_auto_connect(debug_);
    for (udebug_ubus_ring& ring : rings_)
        udebug_ubus_ring_init(debug_, ring);

    log_settings log = settings_.log;
    log.to_ring = [this](std::string_view text) { udebug_add_text(rings_[log_ring].buf, text); };
    zuvidi_log_open(log);
    kernel_.on_traffic = [this](byte_view message) {
        udebug_netlink_msg(rings_[netlink_ring].buf, NETLINK_ROUTE, message);
    };
}

bool network_daemon::connect() {
    if (ubus_connect_ctx(bus_, settings_.bus_socket) != 0)
        return false;
    ZUVIDI_TRACE(SYSTEM, "connected as %08x", bus_.local_id());
    bus_.on_lost = [this] { uloop_timeout_set(reconnect_timer_, 0ms); };
    ubus_add_uloop(bus_);

    for (ubus_registered_object* object :
         {&network_object_.object, &device_object_.object, &interface_objects_.object}) {
        if (const ubus_status_code status = ubus_add_object(bus_, *object); status != UBUS_STATUS_OK)
            fprintf(stderr, "Failed to publish object '%s': %s\n", object->name.c_str(), ubus_strerror(status));
    }
    udebug_ubus_init(ring_control_, bus_, "zuvidi", [this](blob_attr wanted, bool enabled) {
        udebug_ubus_apply_config(debug_, rings_, wanted, enabled);
    });
    return true;
}

void network_daemon::reconnect() {
    if (ubus_reconnect(bus_, settings_.bus_socket) != 0) {
        ZUVIDI_TRACE(SYSTEM, "failed to reconnect, trying again in %d seconds",
                     static_cast<int>(reconnect_interval.count()));
        uloop_timeout_set(reconnect_timer_, reconnect_interval);
        return;
    }
    ZUVIDI_TRACE(SYSTEM, "reconnected to ubus, new id: %08x", bus_.local_id());
    ubus_add_uloop(bus_);
}

void network_daemon::load_scripts() {
    config_.on_loaded = [this] { scripts_.notify("config_init"); };
    config_.on_started = [this] { scripts_.notify("config_start"); };
    interfaces_.on_request = [this] { scripts_.notify("check_interfaces"); };
    devices_.on_hotplug = bind<&script_engine::notify_hotplug>(&scripts_);
    scripts_.load(settings_.config_directory);
}

void network_daemon::end(outcome result) {
    outcome_ = result;
    uloop_end();
}

} // namespace vx::netmgr
