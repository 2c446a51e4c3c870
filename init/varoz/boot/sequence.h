// The life of the system, from the first hotplug event to the halt:
//
//     early --coldplug--> ubus --connected--> init --boot scripts--> running
//       any of these --request--> shutdown --shutdown scripts--> halt
//
// Each step is taken only from its own state, so nothing that finishes late can hurry a shutdown along.
#pragma once

#include "init/common/watchdog.h"
#include "init/varoz/boot/coldplug.h"
#include "init/varoz/boot/halt.h"
#include "init/varoz/boot/inittab.h"
#include "init/varoz/bus_link.h"
#include "init/varoz/hotplug/engine.h"
#include "init/varoz/script_queue.h"
#include "init/varoz/service/registry.h"

#include <list>

namespace vx::init {

class boot_sequence {
public:
    // `early_log` names the ulog channels for the times when there is no log daemon.
    boot_sequence(watchdog& dog, hotplug_engine& hotplug, service_registry& services, bus_link& bus, int early_log);

    void start();
    void on_bus_connected() { advance_from(state::ubus); }
    // Only the first request counts.
    void request_shutdown(shutdown_event event);
    void kill_workers() { inittab_.kill_workers(); }

private:
    enum class state : uint8_t { none, early, ubus, init, running, shutdown, halt };

    void advance_from(state expected);
    void enter(state next);
    void enter_early();
    void enter_ubus();
    void enter_init();
    void enter_running();
    void enter_shutdown();

    void watch_signals();
    void on_signal(int signo);
    void on_scripts_done();
    void start_consoles();

    watchdog& dog_;
    hotplug_engine& hotplug_;
    service_registry& services_;
    bus_link& bus_;
    int early_log_;

    state state_ = state::none;
    shutdown_event event_ = shutdown_event::reboot;
    inittab inittab_;
    coldplug coldplug_{[this] { advance_from(state::early); }};
    script_queue scripts_{1, bind<&boot_sequence::on_scripts_done>(this)};
    std::list<uloop_signal> signals_;
};

} // namespace vx::init
