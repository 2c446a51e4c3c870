// A network device that the daemon knows by name, and the users through which interfaces and other devices hold it.
//
// A device is *present* when it can be used: the kernel has it, or it could be created. It is *up* in the kernel while
// a user has claimed it, and a virtual device exists there only so long. Users hear of every change at once, from
// inside the call that caused it, and may call any function here in return. A device is never destroyed during such a
// call.
#pragma once

#include "config/schema.h"
#include "core/safe_list.h"
#include "netmgr/kernel/settings.h"

#include <memory>
#include <string>
#include <vector>

// NOLINTBEGIN(*-reserved-identifier): the system's names
namespace vx::netmgr {

class device;
class device_registry;
class master_device;
struct bridge_vlan;
struct device_type;

// Those from update_ifname to teardown, and ipv6_mtu_reset, are for the users alone, and are not announced.
enum class device_event : uint8_t {
    add,
    remove,
    update_ifname,
    update_ifindex,
    setup,
    teardown,
    up,
    down,
    auth_up,
    link_up,
    link_down,
    topo_change,
    // The kernel has set the device's IPv6 MTU to the link's MTU, and the device has its own `mtu6` again. It does so
    // when it starts to use the link, which may be a while after the carrier came, and when the link's MTU changes.
    ipv6_mtu_reset,
};

// Destroying a user detaches it. When a device is replaced by one of another type, its users move over: they hear
// "remove" from the old one, lose their claim, and hear "add" from the new one.
class device_user : public safe_list_node<> {
public:
    using callback = delegate<void(device_event event)>;

    explicit device_user(callback event = {}) : on_event{event} {}
    ~device_user();

    callback on_event;
    bool alias = false; // hears of events before the others

    // Changed only by the functions below.
    device* dev = nullptr;
    bool claimed = false;
    owned_blob options;
};

// What a device is made from.
struct device_origin {
    device_registry& registry;
    const device_type& type;
    std::string_view name;
};

struct device_type {
    std::string name;
    const uci_param_schema* schema = nullptr;
    delegate<std::unique_ptr<device>(const device_origin& origin)> create;
    // Only types with ports have one. An interface section of such a type gets the device "<prefix>-<section>".
    std::string name_prefix{};

    [[nodiscard]] bool bridge_capable() const { return !name_prefix.empty(); }
};

enum class config_change : uint8_t { none, applied, restart, recreate };

// Told by the scripts that run the radios.
struct wireless_options {
    bool enabled = false; // the configuration's options, but for "isolate", then do not apply
    bool isolate = false;
    bool proxyarp = false;
    bool ap = false; // an access point, and so fit to be a bridge port
    std::optional<bool> port_isolate{};
    std::optional<bool> multicast_to_unicast{};
};

// The base class is the plain device. Read its fields freely, and change them through the functions below.
class device : pinned {
public:
    explicit device(const device_origin& origin);
    virtual ~device();

    // --- What a type may do differently ---

    // What it takes to get from `config` to `next`.
    [[nodiscard]] virtual config_change reload(blob_attr next);
    // Reads the type's own options from `config`. Other devices may not be configured yet.
    virtual void configure() {}
    // Now they are: finds the devices that this one stands on, and with that its presence.
    virtual void config_init() {}
    virtual void vlan_update(std::vector<bridge_vlan>&& /*vlans*/) {}
    [[nodiscard]] virtual std::optional<uint16_t> find_vlan_alias(std::string_view /*alias*/) const { return {}; }

    // The kernel's side of the first claim and the last release.
    [[nodiscard]] virtual sys_result<> bring_up();
    virtual void take_down();

    // The kernel has news of a device with this name.
    virtual void check_state(const link_state& state);
    virtual void stp_init() {}
    virtual void dump_info(blob_buf& buf);
    virtual void dump_stats(blob_buf& buf);
    // The record is about to go for good.
    virtual void retire() {}

    [[nodiscard]] virtual master_device* as_master() { return nullptr; }

    // Whether the link counts: it has carrier and, if it needs to be, is authorised.
    [[nodiscard]] bool link_usable() const { return link_active && !awaits_authorisation(); }
    [[nodiscard]] bool needs_authorisation() const { return settings.auth.value_or(false); }
    [[nodiscard]] bool awaits_authorisation() const { return needs_authorisation() && !auth_status; }

    device_registry& registry;
    system_control& kernel;
    const device_type& type;
    const std::string name; // in the registry
    std::string ifname;     // in the kernel: the same, except that an alias has its target's
    int ifindex = 0;

    safe_list<device_user> users;
    safe_list<device_user> alias_users;
    unsigned active = 0; // the number of claims
    bool is_up = false;  // brought up, and not taken down since

    bool present = false; // sys_present, and nothing below speaks against it
    bool sys_present = false;
    bool deferred = false;   // held back over the bus
    bool restarting = false; // until its new configuration is complete
    bool external = false;   // made by another program, which decides when it is down
    bool external_down = false;

    bool link_active = false;
    bool running = false;  // as the kernel last said
    uint32_t link_mtu = 0; // as the kernel last said; 0 before it has
    bool auth_status = false;
    std::vector<std::string> auth_vlans;

    owned_blob config;           // in the type's schema
    owned_blob options;          // of a "device" section without a type
    bool from_config = false;    // `config` came from a configuration pass
    bool current_config = false; // ... and from the latest
    bool current_options = false;
    bool config_pending = false; // config_init has yet to run
    bool kept = false;           // stays without users or configuration

    wireless_options wireless;
    bool is_port = false;     // of a bridge, bond or VRF: IPv6 is off unless an option says otherwise
    bool held_down = false;   // its master raises the link, once it has joined
    device_settings settings; // from `config`, `options` and the users' options; of these the later ones win
    saved_settings orig_settings;
};

// --- Users ---

// Attaches the user, which leaves its former device, and tells it how things stand: "add", "up", "link_up".
// `options` is a table in which device options are looked for (an interface's configuration); they apply while the user
// is attached, and a change restarts the device. For a user that is attached to this device, only they are updated.
void __device_add_user(device_user& user, device& dev, blob_attr options = {});
// Releases the claim first. A device without users or configuration is deleted a moment later.
void device_remove_user(device_user& user);

// Claiming or releasing twice does no harm. A user without a device gets ENODEV.
sys_result<> device_claim(device_user& user);
void device_release(device_user& user);

// --- State ---

void __device_set_present(device& dev, bool present);
// Recomputes `present` after one of its conditions has changed.
void device_refresh_present(device& dev);
void device_set_link(device& dev, bool active);
void device_set_auth_status(device& dev, bool authorised, std::vector<std::string> vlans);
void device_set_ifindex(device& dev, int ifindex);
void device_set_ifname(device& dev, std::string_view ifname);
// Takes effect when the device is next brought up, or added to a bridge.
void device_set_wireless(device& dev, const wireless_options& wireless);

void device_raise_event(device& dev, device_event event);

// The members of the status record.
void device_dump_status(device& dev, blob_buf& buf);

// --- For the device layer itself ---

// Reads the kernel's index anew. A plain device is present exactly while it has one.
void device_resolve(device& dev);

// For a change that costs a claimed device its routes: takes it down and up, and makes the change before its users
// hear that it is up again.
sys_result<> device_cycle(device& dev, function_ref<sys_result<>()> change);

// Recomputes `settings`. A device that is up restarts when they have changed.
void device_init_settings(device& dev);
// Makes the device absent and takes it down, until device_config_init has run.
void device_begin_restart(device& dev);
// Runs config_init and ends a restart: at once, or at the end of the configuration pass that is running.
void device_config_init(device& dev);
// Takes the new configuration, unless the answer is that the device must be recreated.
config_change device_apply_config(device& dev, const device_type& type, blob_attr config);

} // namespace vx::netmgr
// NOLINTEND(*-reserved-identifier)
