/*
 * Holds the running entry apart from the waiting ones, and matches a new event against both by
 * interface name.
 */
#include "netmgr/interface/hotplug_queue.h"

namespace vx::netmgr {

void hotplug_queue::push(const entry& added) {
    const bool is_update = added.event == interface_event::ifupdate;
    const bool own_script_runs = running_ && running_->interface == added.interface;

    const auto queued = std::ranges::find(waiting_, added.interface, &entry::interface);
    if (queued == waiting_.end()) {
        // A repeat of the event whose script is running is dropped, but an update is queued even
        // then, since it can stand for new changes.
        if (!own_script_runs || is_update || added.event != running_->event)
            waiting_.push_back(added);
        return;
    }

    queued->updated |= added.updated;
    // An update does not replace a waiting ifup: ifup followed by ifupdate stays one ifup, with
    // the update's flags merged in.
    if (!is_update || (!own_script_runs && queued->event != interface_event::ifup))
        queued->event = added.event;
}

void hotplug_queue::forget(std::string_view interface_name) {
    std::erase_if(waiting_, [&](const entry& each) { return each.interface == interface_name; });
    if (running_ && running_->interface == interface_name)
        running_.reset();
}

const hotplug_queue::entry* hotplug_queue::advance() {
    running_.reset();
    if (!waiting_.empty()) {
        running_ = std::move(waiting_.front());
        waiting_.pop_front();
    }
    return running();
}

} // namespace vx::netmgr
