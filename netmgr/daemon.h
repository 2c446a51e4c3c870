// The running daemon: it owns every part, and connects them. Destroying it kills the protocols' processes, and leaves
// devices, addresses and routes as they are.
#pragma once

#include "netmgr/debug_rings.h"
#include "netmgr/device/bus_object.h"
#include "netmgr/device/external.h"
#include "netmgr/interface/bus_objects.h"
#include "netmgr/interface/hotplug.h"
#include "netmgr/network_object.h"
#include "netmgr/script/engine.h"
#include "netmgr/settings.h"

namespace vx::netmgr {

class network_daemon : pinned {
public:
    enum class outcome : uint8_t { failed, ended, start_anew };

    // Needs the event loop.
    explicit network_daemon(const daemon_settings& settings);
    ~network_daemon();

    [[nodiscard]] outcome run();

private:
    [[nodiscard]] bool connect();
    void reconnect();
    void load_scripts();
    void end(outcome result);

    const daemon_settings& settings_;
    outcome outcome_ = outcome::ended;
    std::array<uloop_signal, 4> signals_;

    debug_rings rings_{settings_.log};
    ubus_connection bus_;
    uloop_timeout reconnect_timer_{bind<&network_daemon::reconnect>(this)};

    system_control kernel_;
    device_registry devices_{kernel_};
    external_handlers external_types_{devices_, bus_};
    interface_registry interfaces_{devices_, settings_.resolver_file};
    configuration config_{interfaces_, bus_, settings_.config_directory};

    network_bus_object network_object_{interfaces_, config_, [this] { end(outcome::start_anew); }};
    device_bus_object device_object_{devices_};
    interface_bus_objects interface_objects_{interfaces_, bus_};
    hotplug_runner hotplug_{interfaces_, settings_.hotplug_command};
    script_engine scripts_{interfaces_};
};

} // namespace vx::netmgr
