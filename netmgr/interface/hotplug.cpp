/*
 * Runs an external command for interface events, one process after the other. Events come in
 * through a listener on the registry and pass through the queue, which merges them. A new event
 * starts a process if none is pending, and otherwise the exit of the pending one moves the queue
 * on. What happened is told to the command through its environment.
 */
#include "netmgr/interface/hotplug.h"

#include "core/spawn.h"
#include "netmgr/log.h"

namespace vx::netmgr {
namespace {

constexpr std::pair<update_flag, std::string_view> update_variables[] = {
    {updated_addresses, "IFUPDATE_ADDRESSES=1"},
    {updated_routes, "IFUPDATE_ROUTES=1"},
    {updated_prefixes, "IFUPDATE_PREFIXES=1"},
    {updated_data, "IFUPDATE_DATA=1"},
};

} // namespace

hotplug_runner::hotplug_runner(interface_registry& interfaces, std::string command)
    : interfaces_{interfaces}, command_{std::move(command)} {
    interfaces.listeners.push_back(listener_);
}

void hotplug_runner::interface_queue_event(interface& source, interface_event event) {
    // run() looks the interface up by name and counts on finding it, so its entries have to go
    // when it is freed.
    if (event == interface_event::free)
        queue_.forget(source.name);
    if (event == interface_event::free || event == interface_event::reload || event == interface_event::create)
        return;

    ZUVIDI_TRACE(SYSTEM, "Queue hotplug handler for interface '%s', event '%s'", source.name.c_str(),
                 interface_event_name(event));
    if (event == interface_event::iflink)
        return;
    queue_.push({source.name, event, source.updated});
    // While a script is pending, on_exit() will get to the new entry.
    if (!script_.pending())
        run_next();
}

// An entry that could not be started is given up for the next one: no exit would follow it, so
// waiting for it would stall the queue.
void hotplug_runner::run_next() {
    while (const hotplug_queue::entry* next = queue_.advance()) {
        if (run(*next))
            return;
    }
}

bool hotplug_runner::run(const hotplug_queue::entry& next) {
    const interface& iface = *interfaces_.find(next.interface);
    const char* action = interface_event_name(next.event);
    const bool is_update = next.event == interface_event::ifupdate;
    const device* dev = is_update || next.event == interface_event::ifup ? iface.l3_dev.dev : nullptr;

    std::vector environment{concat("ACTION=", action), "INTERFACE=" + iface.name};
    if (dev)
        environment.push_back("DEVICE=" + dev->ifname);
    for (const auto& [flag, variable] : update_variables) {
        // Merged entries carry the flags of several updates, and those of the interface's latest
        // update are added.
        if (is_update && ((next.updated | iface.updated) & flag) != 0)
            environment.emplace_back(variable);
    }

    ZUVIDI_TRACE(SYSTEM, "Call hotplug handler for interface '%s', event '%s' (%s)", iface.name.c_str(), action,
                 dev ? dev->ifname.c_str() : "none");
    const auto pid = spawn({command_, "iface"}, {.environment = environment});
    return pid && uloop_process_add(script_, *pid) == 0;
}

// forget() may have cleared the running entry while its script ran. There is then nothing to log,
// but the queue must still go on.
void hotplug_runner::on_exit(int /*wait_status*/) {
    if (const hotplug_queue::entry* done = queue_.running())
        ZUVIDI_TRACE(SYSTEM, "Complete hotplug handler for interface '%s'", done->interface.c_str());
    run_next();
}

} // namespace vx::netmgr
