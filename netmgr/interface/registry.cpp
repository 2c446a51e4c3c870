/*
 * Owns the interfaces by name and spreads their events. An interface is created by make() and
 * leaves through retire(), which takes it out of the map at once but puts off its destruction, as
 * code further up the call stack may still be using it. Events go to the dependants, then to the
 * listeners, and some of them on to the devices that are aliases of the interface.
 */
#include "netmgr/interface/registry.h"

namespace vx::netmgr {

const char* interface_event_name(interface_event event) {
    constexpr std::array names{"ifdown", "ifup", "ifup-failed", "ifupdate", "free", "reload", "iflink", "create"};
    // The names must stay in the order of the enumerators, whose values are the index: `iflink` is
    // 6.
    return names[std::to_underlying(event)];
}

interface_registry::interface_registry(device_registry& device_layer, std::string resolver_file)
    : devices{device_layer}, kernel{device_layer.kernel}, resolver_path{std::move(resolver_file)} {
    devices.find_interface = [this](std::string_view name) -> std::optional<interface_link> {
        if (const interface* found = find(name))
            return interface_link{found->is_up(), found->l3_dev.dev};
        return std::nullopt;
    };
}

interface* interface_registry::find(std::string_view name) const {
    const auto found = interfaces_.find(name);
    return found != interfaces_.end() ? found->second.get() : nullptr;
}

void interface_registry::for_each(function_ref<void(interface&)> visit) const {
    std::vector<interface*> snapshot;
    for (interface& iface : view())
        snapshot.push_back(&iface);
    // The visitor may add or retire interfaces, so the loop runs over a copy. One that has been
    // retired, or replaced under the same name, is skipped, and new ones are not visited.
    for (interface* iface : snapshot) {
        if (find(iface->name) == iface)
            visit(*iface);
    }
}

interface& interface_registry::make(std::string_view name) {
    auto made = std::make_unique<interface>(*this, name);
    std::unique_ptr<interface>& slot = interfaces_[made->name];
    // An interface still held under this name would be destroyed here, so it has to be retired
    // first.
    slot = std::move(made);
    return *slot;
}

void interface_registry::retire(interface& iface) {
    retired_.push_back(std::move(interfaces_.extract(iface.name).mapped()));
    uloop_timeout_set(cleanup_timer_, 0ms);
}

void interface_raise_event(interface& iface, interface_event event) {
    interface_registry& registry = iface.registry;
    const auto tell = [&](interface_user& user) { user.on_event(iface, event); };
    registry.dependants.for_each(tell);
    registry.listeners.for_each(tell);

    switch (event) {
    case interface_event::ifup:
        iface.errors.clear();
        [[fallthrough]];
    case interface_event::ifupdate:
    case interface_event::ifdown:
    case interface_event::ifup_failed:
        // Runs after the handlers, and so passes on the state that they left behind.
        alias_notify_device(registry.devices, iface.name, iface.is_up() ? iface.l3_dev.dev : nullptr);
        break;
    default:
        break;
    }
}

} // namespace vx::netmgr
