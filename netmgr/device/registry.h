// All devices by name, and the types that they can have. The registry keeps the devices in step with the kernel.
#pragma once

#include "core/uloop.h"
#include "netmgr/device/device.h"

#include <list>
#include <map>

// NOLINTBEGIN(*-reserved-identifier): the system's names
namespace vx::netmgr {

// What devices need to know of an interface: aliases follow it, and tunnels run over it.
struct interface_link {
    bool up = false;
    device* l3_device = nullptr;
};

class device_registry : pinned {
public:
    // Registers the built-in types. The kernel's channels must be open before the first device is asked for.
    explicit device_registry(system_control& control);
    ~device_registry();

    // Detaches every user and leaves the kernel as it is. The daemon does this before it destroys its interfaces, so
    // that the network outlives it.
    void abandon();

    // Null when the name is taken.
    const device_type* add_type(device_type type);
    [[nodiscard]] const device_type* find_type(std::string_view name) const;

    [[nodiscard]] device* find(std::string_view name) const;
    // In the order of their names. The pointers are good until the caller returns to the event loop.
    [[nodiscard]] std::vector<device*> all() const;

    // Set by the daemon. Nothing means that there is no such interface.
    delegate<std::optional<interface_link>(std::string_view interface)> find_interface;
    // The kernel has added or removed a device, known or not.
    delegate<void(std::string_view ifname, bool added)> on_hotplug;
    // Set by the bus object. A negative time limit waits for no answer.
    delegate<void(std::string_view type, blob_attr message, milliseconds timeout)> notify;

    // --- For the device layer itself ---

    // A new record, not yet configured; null when the name is bad or taken.
    [[nodiscard]] device* make(const device_type& type, std::string_view name, bool external = false);
    // Replaces a record with the one that `make_successor` returns, and moves its users and options over.
    device* replace(device& old, function_ref<device*()> make_successor);
    void schedule_cleanup();

    system_control& kernel;
    const device_type* plain_type = nullptr;
    const device_type* vlan_type = nullptr;
    const device_type* alias_type = nullptr;
    owned_blob board_defaults; // a table for each device name
    bool loading = false;      // a configuration pass is running

private:
    void cleanup();
    void on_link(std::string_view ifname, const link_state& state) const;
    void resynchronise() const;

    std::list<device_type> types_;
    std::map<std::string, std::unique_ptr<device>, std::less<>> devices_;
    std::vector<std::unique_ptr<device>> replaced_; // kept until the next cleanup, since callers may still look at them
    uloop_timeout cleanup_timer_{bind<&device_registry::cleanup>(this)};
};

enum class device_lookup : uint8_t { existing, create, create_external };

// "@lan" is the alias of an interface, and with `check_vlan` "eth0.10" is a VLAN on eth0. Creating the record of a
// device that the kernel has takes that device over in a clean state, unless it is external. Null when it cannot be
// had.
[[nodiscard]] device* __device_get(device_registry& registry, std::string_view name, device_lookup mode,
                                   bool check_vlan = true);

// Creates the device, or brings the one of that name to this type and configuration. Null for a bad name.
device* device_create(device_registry& registry, std::string_view name, const device_type& type, blob_attr config);

// Points the alias "@<interface>", if anyone uses it, at the interface's layer-3 device, or with null at nothing.
void alias_notify_device(device_registry& registry, std::string_view interface, device* target);

// The same, but the alias is created if need be, and stays for as long as it has a target.
void alias_bind(device_registry& registry, std::string_view interface, device* target);

void device_hotplug_event(device_registry& registry, std::string_view ifname, bool added);

} // namespace vx::netmgr
// NOLINTEND(*-reserved-identifier)
