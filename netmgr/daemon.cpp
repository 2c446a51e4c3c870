/*
 * Brings the daemon up in a fixed order, hands control to the event loop and returns why that loop
 * ended. run() needs the bus and then the kernel connection, and returns outcome::failed if either
 * cannot be had; only after that are protocols, external device types, scripts and configuration
 * loaded. From then on work happens in callbacks: a signal or the network object calls end(),
 * which stores the outcome and stops the loop, and a lost bus arms the timer behind reconnect().
 */
#include "netmgr/daemon.h"

#include "netmgr/proto/shell.h"

#include <csignal>

namespace vx::netmgr {
namespace {

constexpr std::array ending_signals{SIGINT, SIGTERM, SIGUSR1, SIGUSR2};
constexpr std::chrono::seconds reconnect_interval = 2s;

} // namespace

network_daemon::network_daemon(const daemon_settings& settings) : settings_{settings} {
    // signals_ has four slots, one for each entry here; a fifth signal needs a larger array in the
    // header.
    for (size_t i = 0; i < ending_signals.size(); ++i) {
        signals_[i].cb = [this] { end(outcome::ended); };
        uloop_signal_add(signals_[i], ending_signals[i]);
    }
    kernel_.on_traffic = bind<&debug_rings::record_netlink>(&rings_);
}

network_daemon::~network_daemon() {
    // Has to happen here, while the registry and everything that uses it still exist; members are
    // destroyed after this body.
    devices_.abandon();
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
    // The result is ignored: with an unreadable package the daemon still runs, and can be
    // configured later over the bus.
    config_.config_init_all();
    uloop_run();
    return outcome_;
}

bool network_daemon::connect() {
    if (ubus_connect_ctx(bus_, settings_.bus_socket) != 0)
        return false;
    ZUVIDI_TRACE(SYSTEM, "connected as %08x", bus_.local_id());
    // The zero timeout moves the reconnection out of the connection's own callback and into the
    // next turn of the loop.
    bus_.on_lost = [this] { uloop_timeout_set(reconnect_timer_, 0ms); };
    ubus_add_uloop(bus_);

    for (ubus_registered_object* object :
         {&network_object_.object, &device_object_.object, &interface_objects_.object}) {
        if (const ubus_status_code status = ubus_add_object(bus_, *object); status != UBUS_STATUS_OK)
            fprintf(stderr, "Failed to publish object '%s': %s\n", object->name.c_str(), ubus_strerror(status));
    }
    rings_.follow_collector(bus_);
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
