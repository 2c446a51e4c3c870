// Runs the hotplug command for the interfaces' events.
#pragma once

#include "netmgr/interface/hotplug_queue.h"
#include "netmgr/interface/registry.h"

namespace vx::netmgr {

// Pinned because the callbacks in `script_` and `listener_` hold its address.
class hotplug_runner : pinned {
public:
    hotplug_runner(interface_registry& interfaces, std::string command);

private:
    void interface_queue_event(interface& source, interface_event event);
    void run_next();
    // True when the process runs and its exit is watched, so that on_exit() will follow; on false,
    // run_next() tries the next entry.
    bool run(const hotplug_queue::entry& next);
    void on_exit(int wait_status);

    interface_registry& interfaces_;
    std::string command_;
    hotplug_queue queue_;
    uloop_process script_{bind<&hotplug_runner::on_exit>(this)};
    interface_user listener_{bind<&hotplug_runner::interface_queue_event>(this)};
};

} // namespace vx::netmgr
