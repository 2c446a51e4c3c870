// An interface: a protocol running on a device, with the addresses and routes that come of it.
//
//     down --setup--> setup --"up"--> up --teardown--> teardown --"down"--> down
//                       ^--"link lost"--'
//
// It is set up when it is wanted (`autostart`), possible (`available`), and its device is up and has a link. A changed
// or deleted configuration waits in `pending` until the interface is down. Events are delivered from inside the call
// that caused them, and may lead to further calls; a deleted interface stays in memory until the event loop is reached.
#pragma once

#include "netmgr/device/device.h"
#include "netmgr/interface/options.h"
#include "netmgr/ip/installed.h"
#include "netmgr/proto/handler.h"

namespace vx::netmgr {

class interface_registry;

enum class interface_state : uint8_t { setup, up, teardown, down };
enum class config_state : uint8_t { normal, reload, remove };
enum class interface_event : uint8_t { ifdown, ifup, ifup_failed, ifupdate, free, reload, iflink, create };

[[nodiscard]] const char* interface_event_name(interface_event event);

// Hears the events of all interfaces, until it is destroyed.
struct interface_user : safe_list_node<> {
    using callback = delegate<void(interface& source, interface_event event)>;

    explicit interface_user(callback event) : on_event{event} {}

    callback on_event;
};

struct interface_error_record {
    std::string subsystem;
    std::string code;
    std::vector<std::string> data{};
};

// Read its fields freely, and change them through the functions below.
class interface : pinned {
public:
    interface(interface_registry& owner, std::string_view interface_name);

    [[nodiscard]] bool is_up() const { return state == interface_state::up; }
    [[nodiscard]] bool is_running() const { return is_up() || state == interface_state::setup; }
    [[nodiscard]] bool force_link() const { return options.force_link.value_or(handler->flags.force_link_default); }
    // A protocol that nobody handles runs as "none".
    [[nodiscard]] bool has_unknown_proto() const { return options.proto != handler->name; }
    [[nodiscard]] ip_context context() const;

    interface_registry& registry;
    const std::string name;

    // --- Configuration ---
    owned_blob config;
    interface_options options;
    const proto_handler* handler;
    bool device_config = false; // `config` may hold options for the device
    bool dynamic = false;       // made over the bus: a reload leaves it alone, and stopping it deletes it
    bool current_config = false;
    config_state pending = config_state::normal;

    // --- State ---
    interface_state state = interface_state::down;
    bool autostart = false;
    bool available = false;
    bool enabled = false;
    bool link_state = false;
    bool link_up_event = false;  // "iflink" has been raised since it came up
    bool down_announced = false; // "ifdown" has been raised for this teardown
    moment start_time{};
    uloop_clock::time_point setup_time{};
    uloop_timeout retry_timer;
    std::vector<interface_error_record> errors;
    std::map<std::string, owned_blob, std::less<>> data;
    unsigned updated = 0; // the update_flag set of the last update

    // --- IP settings ---
    ip_record config_ip;
    ip_record proto_ip;
    ip_record host_routes;                              // for other interfaces' dependencies; they go with proto_ip
    std::map<ip_prefix, ip_address> assigned_addresses; // by assigned range
    bool ip_enabled = false;                            // from "up" until "down": a client's farewell needs its address
    installed_ip installed;

    // --- What it runs on ---
    device_user main_dev;
    device_user l3_dev;    // carries the addresses: the main device, or the protocol's own
    device_user added_dev; // a main device that was added over the bus
    interface_user parent_watcher;
    const proto_handler* running_handler; // differs from `handler` until a reload has taken effect
    std::unique_ptr<proto_state> proto;
};

// --- Running (state.cpp) ---

void interface_set_up(interface& iface);
void interface_set_down(interface& iface);
void interface_set_available(interface& iface, bool available);
// Leaves `autostart` as it is. `force` is for a device that is no longer there.
void interface_stop(interface& iface, bool force = false);
// Starts or stops the protocol, as the main device's state demands.
void interface_check_state(interface& iface);
void interface_renew(interface& iface);
void interface_proto_event(interface& iface, proto_event event);

void interface_record_error(interface& iface, interface_error_record error);
// Stores each member of the table, and returns whether that changed anything.
bool interface_store_data(interface& iface, blob_attr table);

// --- Devices (devices.cpp) ---

// Takes the main device that the configuration names.
void interface_attach_device(interface& iface);
// Whether that would be another one than it has.
[[nodiscard]] bool interface_device_moved(const interface& iface);
// Also claims it.
sys_result<> interface_set_l3_dev(interface& iface, device& dev);
// Takes over the main device's state, and acts on a change.
void interface_follow_device(interface& iface);

struct link_request {
    std::string device;
    std::vector<std::string> vlans;
    bool external = true;
};

// Makes a device a port of the interface's bridge or, without a main device, the main device; or undoes that.
ubus_status_code interface_handle_link(interface& iface, const link_request& link, bool add);

// --- IP settings (ip.cpp) ---

// Brings the kernel, and the prefixes that other interfaces get from this one, in line with the records and options.
void interface_ip_apply(interface& iface);
// The same for the interface alone.
void interface_ip_install(interface& iface);
// Begins an update: `updated` then tells what this has changed.
void interface_update_proto_ip(interface& iface, ip_record record);
// Whether the option "defaultroute" keeps a route of the protocol's out of the kernel.
[[nodiscard]] bool interface_suppresses(const interface& iface, const route_entry& route);
// Lowers the IPv6 MTU to that of the interfaces whose prefixes this one uses.
void interface_limit_ipv6_mtu(const interface& iface);
// The same for each interface that uses this one's prefixes.
void interface_limit_ipv6_mtu_of_shares(const interface& uplink);

} // namespace vx::netmgr
