// All interfaces by name: how they come, change and go, and who hears of it.
#pragma once

#include "netmgr/device/registry.h"
#include "netmgr/interface/interface.h"
#include "netmgr/interface/prefixes.h"

#include <ranges>

namespace vx::netmgr {

class interface_registry : pinned {
public:
    interface_registry(device_registry& device_layer, std::string resolver_file);

    [[nodiscard]] interface* find(std::string_view name) const;

    // In the order of their names, for a loop that changes nothing.
    [[nodiscard]] auto view() const {
        return interfaces_ | std::views::transform([](const auto& entry) -> interface& { return *entry.second; });
    }
    // The same for any loop: one that has been deleted before its turn is skipped.
    void for_each(function_ref<void(interface&)> visit) const;

    // Whether an interface may start now.
    [[nodiscard]] bool may_start() const { return !loading && !closing; }

    // --- For the interfaces themselves ---

    interface& make(std::string_view name);
    void retire(interface& iface);

    device_registry& devices;
    system_control& kernel;
    proto_registry protocols;
    prefix_pool prefixes{*this};
    const std::string resolver_path;

    bool loading = false; // a configuration pass is running
    bool closing = false; // the daemon is about to start anew

    safe_list<interface_user> dependants; // other interfaces, which hear of an event first
    safe_list<interface_user> listeners;
    // An interface is being brought up or down on request.
    delegate<void()> on_request;

private:
    std::map<std::string_view, std::unique_ptr<interface>> interfaces_;
    std::vector<std::unique_ptr<interface>> retired_;
    uloop_timeout cleanup_timer_{[this] { retired_.clear(); }};
};

inline void interface_watch(interface_registry& registry, interface_user& dependant) {
    if (!dependant.linked())
        registry.dependants.push_back(dependant);
}

inline void interface_unwatch(interface_user& dependant) {
    dependant.unlink();
}

void interface_raise_event(interface& iface, interface_event event);

// --- Configuration (update.cpp) ---

struct interface_definition {
    std::string_view name;
    blob_attr config; // the options of the interface, of its protocol and of its device
    bool alias = false;
    bool dynamic = false;
    bool device_config = true;
};

// Creates the interface, or brings the one of that name to this definition: in place where that is possible, else by
// stopping it first. Null for a definition that cannot work.
interface* interface_update(interface_registry& registry, const interface_definition& definition);
// Stops it, and then deletes it.
void interface_remove(interface& iface);
// Carries out what has been waiting for the interface to be down. False when it is gone.
bool interface_apply_config_state(interface& iface);

} // namespace vx::netmgr
