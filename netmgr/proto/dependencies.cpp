#include "netmgr/proto/dependencies.h"

#include "netmgr/interface/host_route.h"

namespace vx::netmgr {

bool host_dependencies::add(std::optional<ip_address> host, std::string through) {
    dependency added{host, std::move(through)};
    added.met_by = resolve(added);
    dependencies_.push_back(added);
    interface_watch(dependant_.registry, watcher_);

    if (!added.met_by)
        interface_set_available(dependant_, false);
    return added.met_by != nullptr;
}

void host_dependencies::clear() {
    dependencies_.clear();
    interface_unwatch(watcher_);
}

const interface* host_dependencies::resolve(const dependency& wanted) const {
    interface_registry& registry = dependant_.registry;
    if (wanted.through.empty())
        return interface_ip_add_target_route(registry, *wanted.host, &dependant_, route_search::except);

    const interface* through = registry.find(wanted.through);
    if (!through || !through->is_up())
        return nullptr;
    return wanted.host ? interface_ip_add_target_route(registry, *wanted.host, through, route_search::only) : through;
}

bool host_dependencies::all_met() const {
    return std::ranges::all_of(dependencies_, &dependency::met_by);
}

void host_dependencies::on_event(interface& source, interface_event /*event*/) {
    bool lost = false;
    for (dependency& each : dependencies_) {
        if (each.met_by == &source && !source.is_up()) {
            each.met_by = nullptr;
            lost = true;
        }
    }
    if (lost)
        interface_set_available(dependant_, false);
    if (all_met())
        return;

    for (dependency& each : dependencies_) {
        if (!each.met_by)
            each.met_by = resolve(each);
    }
    const device* dev = dependant_.main_dev.dev;
    if (all_met() && (!dev || dev->present))
        interface_set_available(dependant_, true);
}

} // namespace vx::netmgr
