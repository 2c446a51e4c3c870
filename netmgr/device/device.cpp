#include "netmgr/device/device.h"

#include "netmgr/device/registry.h"
#include "netmgr/device/settings.h"
#include "netmgr/kernel/link.h"
#include "netmgr/kernel/sysfs.h"
#include "netmgr/log.h"

namespace vx::netmgr {
namespace {

constexpr std::string_view event_names[] = {
    "add",  "remove",  "update_ifname", "update_ifindex", "setup",       "teardown",       "up",
    "down", "auth_up", "link_up",       "link_down",      "topo_change", "ipv6_mtu_reset",
};

void for_each_user(device& dev, function_ref<void(device_user&)> visit) {
    dev.alias_users.for_each(visit);
    dev.users.for_each(visit);
}

void announce(const device& dev, device_event event) {
    const bool is_internal = (event >= device_event::update_ifname && event <= device_event::teardown) ||
                             event == device_event::ipv6_mtu_reset;
    if (is_internal || !dev.registry.notify)
        return;

    blob_buf message;
    blobmsg_add_string(message, "name", dev.name);
    blobmsg_add_bool(message, "auth_status", dev.auth_status);
    blobmsg_add_bool(message, "present", dev.present);
    blobmsg_add_bool(message, "active", dev.active > 0);
    blobmsg_add_bool(message, "link_active", dev.link_active);
    dev.registry.notify(event_names[std::to_underlying(event)], message.head(), -1ms);
}

sys_result<> ensure_up(device& dev) {
    if (std::exchange(dev.is_up, true))
        return {};
    const auto result = dev.bring_up();
    if (!result)
        dev.is_up = false;
    return result;
}

void ensure_down(device& dev) {
    if (!std::exchange(dev.is_up, false))
        return;
    dev.take_down();
    dev.running = false;
    // The kernel will say so too. But if the device is up again by then, users would start on a link that they are
    // about to be told is lost.
    if (!dev.is_up && !dev.external && &dev.type != dev.registry.alias_type)
        device_set_link(dev, false);
}

// The kernel sets it to the link's MTU when it starts to use the link: when the device goes up with its link ready,
// or else at the first carrier after that, which it handles a moment later and reports as running. It does so too
// whenever the link's MTU changes, as a bridge's does when a port comes or goes.
void restore_ipv6_mtu(const device& dev) {
    if (dev.is_up && dev.settings.mtu6)
        system_set_ipv6_mtu(dev.ifname, *dev.settings.mtu6);
}

device_settings configured_settings(device& dev) {
    device_settings settings;
    if (dev.type.schema && std::ranges::contains(dev.type.schema->chained, &device_schema))
        settings = parse_device_settings(dev.config);
    settings = parse_device_settings(dev.options, std::move(settings));
    for_each_user(dev, [&](const device_user& user) {
        if (user.options)
            settings = parse_device_settings(user.options, std::move(settings));
    });

    if (dev.wireless.enabled) {
        const auto isolate = settings.isolate;
        settings = {};
        settings.isolate = isolate;
    }
    if (dev.wireless.port_isolate)
        settings.isolate = dev.wireless.port_isolate;
    if (dev.wireless.multicast_to_unicast)
        settings.multicast_to_unicast = dev.wireless.multicast_to_unicast;
    return settings;
}

// The configured settings, and for what they leave open the defaults of the board and of the device's role.
device_settings settings_to_apply(const device& dev) {
    const device_settings board =
        parse_device_settings(blobmsg_find(dev.registry.board_defaults, dev.name, BLOBMSG_TYPE_TABLE));
    device_settings settings = dev.settings;
    if (!settings.macaddr)
        settings.macaddr = board.macaddr;
    if (!settings.gro)
        settings.gro = board.gro;
    if (!settings.conduit)
        settings.conduit = board.conduit;
    if (!settings.ipv6 && dev.is_port)
        settings.ipv6 = false;
    if (dev.external)
        settings.macaddr.reset();
    return settings;
}

} // namespace

// --- The plain device ---

device::device(const device_origin& origin)
    : registry{origin.registry}, kernel{origin.registry.kernel}, type{origin.type}, name{origin.name}, ifname{name} {}

device::~device() {
    for_each_user(*this, [](device_user& user) {
        user.dev = nullptr;
        user.claimed = false;
    });
}

config_change device::reload(blob_attr next) {
    return uci_blob_check_equal(config, next, *type.schema) ? config_change::none : config_change::recreate;
}

sys_result<> device::bring_up() {
    if (ifindex == 0)
        return std::unexpected{ENODEV};

    orig_settings = system_if_apply_settings(kernel, ifname, settings_to_apply(*this));
    const auto result = held_down ? sys_result<>{} : system_if_up(kernel, ifname);
    if (result)
        restore_ipv6_mtu(*this);
    else
        system_if_restore_settings(kernel, ifname, std::exchange(orig_settings, {}));
    return result;
}

// An external device stays up: a PPP link that has lost its peer must still see the packet that makes it dial.
void device::take_down() {
    if (!external)
        system_if_down(kernel, ifname);
    system_if_restore_settings(kernel, ifname, std::exchange(orig_settings, {}));
}

// The news may be about an earlier device of the same name.
void device::check_state(const link_state& state) {
    const bool is_current = state.ifindex == system_if_resolve(kernel, ifname);
    if (is_current && external && &type == registry.plain_type)
        external_down = !state.up;
    device_resolve(*this);
    if (is_current || ifindex == 0) {
        const bool starts_running = !std::exchange(running, is_current && state.running) && running;
        // Our own MTU writes come back here too, but what follows writes only the IPv6 MTU, which leaves the link's.
        const uint32_t former_mtu = std::exchange(link_mtu, is_current ? state.mtu : 0);
        const bool mtu_changed = former_mtu != 0 && link_mtu != 0 && link_mtu != former_mtu;
        if (starts_running || (mtu_changed && is_up)) {
            restore_ipv6_mtu(*this);
            device_raise_event(*this, device_event::ipv6_mtu_reset);
        }
        device_set_link(*this, is_current && state.carrier);
    }
}

void device::dump_info(blob_buf& buf) {
    system_if_dump_info(kernel, ifname, buf);
}

void device::dump_stats(blob_buf& buf) {
    system_if_dump_stats(kernel, ifname, buf);
}

// --- Users ---

device_user::~device_user() {
    on_event = nullptr; // its owner is half destroyed already
    device_remove_user(*this);
}

void __device_add_user(device_user& user, device& dev, blob_attr options) {
    owned_blob copy{options};
    const bool is_new = user.dev != &dev;
    if (is_new) {
        device_remove_user(user);
        ZUVIDI_TRACE(DEVICE, "Add user for device '%s'", dev.name.c_str());
        user.dev = &dev;
        (user.alias ? dev.alias_users : dev.users).push_back(user);
    }
    if (user.options != copy) {
        user.options = std::move(copy);
        device_init_settings(dev);
    }
    if (!is_new || !user.on_event)
        return;

    // A user that claims the device on hearing "add" hears "up" from that.
    const bool was_active = dev.active > 0;
    if (dev.present)
        user.on_event(device_event::add);
    if (user.dev == &dev && was_active && dev.active > 0)
        user.on_event(device_event::up);
    if (user.dev == &dev && dev.link_active)
        user.on_event(device_event::link_up);
}

void device_remove_user(device_user& user) {
    device_release(user);
    device* dev = std::exchange(user.dev, nullptr);
    if (!dev)
        return;

    user.unlink();
    user.options = {};
    int remaining = 0;
    for_each_user(*dev, [&](const device_user&) { ++remaining; });
    ZUVIDI_TRACE(DEVICE, "Remove user for device '%s', refcount=%d", dev->name.c_str(), remaining);
    // A user that has claimed the device anew while it was being released must not leave that claim behind.
    if (std::exchange(user.claimed, false) && --dev->active == 0)
        ensure_down(*dev);
    dev->registry.schedule_cleanup();
}

sys_result<> device_claim(device_user& user) {
    if (!user.dev)
        return std::unexpected{ENODEV};
    if (std::exchange(user.claimed, true))
        return {};

    device& dev = *user.dev;
    const bool is_first = ++dev.active == 1;
    ZUVIDI_TRACE(DEVICE, "Claim %s %s, new active count: %d", dev.type.name.c_str(), dev.name.c_str(),
                 static_cast<int>(dev.active));
    if (is_first)
        device_raise_event(dev, device_event::setup);

    const auto result = ensure_up(dev);
    if (!result) {
        ZUVIDI_TRACE(DEVICE, "claim %s %s failed: %d", dev.type.name.c_str(), dev.name.c_str(), -result.error());
        dev.active = 0;
        for_each_user(dev, [](device_user& each) { each.claimed = false; });
    }
    if (result && is_first)
        device_raise_event(dev, device_event::up);
    else if (!result && !is_first)
        device_raise_event(dev, device_event::down);
    return result;
}

void device_release(device_user& user) {
    if (!std::exchange(user.claimed, false))
        return;

    device& dev = *user.dev;
    --dev.active;
    ZUVIDI_TRACE(DEVICE, "Release %s %s, new active count: %d", dev.type.name.c_str(), dev.name.c_str(),
                 static_cast<int>(dev.active));
    // Each step lets users claim the device again.
    if (dev.active == 0)
        device_raise_event(dev, device_event::teardown);
    if (dev.active == 0)
        ensure_down(dev);
    if (dev.active == 0)
        device_raise_event(dev, device_event::down);
}

// --- State ---

void device_raise_event(device& dev, device_event event) {
    for_each_user(dev, [event](device_user& user) {
        if (user.on_event)
            user.on_event(event);
    });
    announce(dev, event);
}

void __device_set_present(device& dev, bool present) {
    if (std::exchange(dev.sys_present, present) != present)
        ZUVIDI_TRACE(DEVICE, "%s: set present=%d", dev.name.c_str(), present);
    device_refresh_present(dev);
}

// A claim may outlast the device's absence, as when a protocol takes its time to stop.
void device_refresh_present(device& dev) {
    const bool disabled = !dev.settings.enabled || dev.external_down;
    const bool present = dev.sys_present && !disabled && !dev.deferred && !dev.restarting;
    if (std::exchange(dev.present, present) == present)
        return;

    ZUVIDI_TRACE(DEVICE, "refresh device %s present: sys=%d disabled=%d deferred=%d", dev.name.c_str(), dev.sys_present,
                 disabled, dev.deferred);
    ZUVIDI_TRACE(DEVICE, "%s '%s' %s present", dev.type.name.c_str(), dev.name.c_str(),
                 present ? "is now" : "is no longer");
    if (present) {
        if (dev.active > 0)
            ensure_up(dev);
        if (dev.present)
            device_raise_event(dev, device_event::add);
    } else {
        device_raise_event(dev, device_event::remove);
        if (!dev.present)
            ensure_down(dev);
    }
}

void device_resolve(device& dev) {
    const int ifindex = system_if_resolve(dev.kernel, dev.ifname);
    const bool is_plain = &dev.type == dev.registry.plain_type;
    if (is_plain && dev.ifindex != 0 && dev.ifindex != ifindex)
        __device_set_present(dev, false);
    device_set_ifindex(dev, ifindex);
    if (is_plain)
        __device_set_present(dev, ifindex != 0);
}

sys_result<> device_cycle(device& dev, function_ref<sys_result<>()> change) {
    ensure_down(dev);
    device_raise_event(dev, device_event::down);
    const auto result = ensure_up(dev).and_then(change);
    if (dev.is_up)
        device_raise_event(dev, device_event::up);
    return result;
}

void device_set_link(device& dev, bool active) {
    if (std::exchange(dev.link_active, active) == active)
        return;

    zuvidi_log_message(L_NOTICE, "%s '%s' link is %s\n", dev.type.name.c_str(), dev.ifname.c_str(),
                       active ? "up" : "down");
    if (!active) {
        dev.auth_status = false;
        dev.auth_vlans.clear();
    }
    device_raise_event(dev, active ? device_event::link_up : device_event::link_down);
}

void device_set_auth_status(device& dev, bool authorised, std::vector<std::string> vlans) {
    if (authorised && vlans != dev.auth_vlans)
        device_set_auth_status(dev, false, {});
    dev.auth_vlans = authorised ? std::move(vlans) : std::vector<std::string>{};
    if (std::exchange(dev.auth_status, authorised) == authorised || !dev.present)
        return;

    device_raise_event(dev, authorised ? device_event::auth_up : device_event::link_down);
    if (!authorised && dev.link_active)
        device_raise_event(dev, device_event::link_up);
}

void device_set_ifindex(device& dev, int ifindex) {
    if (std::exchange(dev.ifindex, ifindex) == ifindex)
        return;
    dev.running = false; // a new device of the same name has yet to say
    dev.link_mtu = 0;
    device_raise_event(dev, device_event::update_ifindex);
}

void device_set_ifname(device& dev, std::string_view ifname) {
    if (dev.ifname == ifname)
        return;
    dev.ifname = ifname;
    device_raise_event(dev, device_event::update_ifname);
}

void device_set_wireless(device& dev, const wireless_options& wireless) {
    dev.wireless = wireless;
    dev.settings = configured_settings(dev);
    device_refresh_present(dev);
}

// --- Configuration ---

void device_init_settings(device& dev) {
    device_settings settings = configured_settings(dev);
    if (settings == dev.settings)
        return;

    const bool must_restart = dev.is_up;
    if (must_restart)
        device_begin_restart(dev);
    dev.settings = std::move(settings);
    if (must_restart)
        device_config_init(dev);
    else
        device_refresh_present(dev);
}

void device_begin_restart(device& dev) {
    dev.restarting = true;
    device_refresh_present(dev);
    ensure_down(dev);
}

void device_config_init(device& dev) {
    dev.config_pending = dev.registry.loading;
    if (dev.config_pending)
        return;
    dev.config_init();
    dev.restarting = false;
    device_refresh_present(dev);
}

config_change device_apply_config(device& dev, const device_type& type, blob_attr config) {
    const config_change change = &dev.type == &type ? dev.reload(config) : config_change::recreate;
    if (change == config_change::none)
        ZUVIDI_TRACE(DEVICE, "Device '%s': no configuration change", dev.name.c_str());
    if (change == config_change::none || change == config_change::recreate)
        return change;

    ZUVIDI_TRACE(DEVICE, "Device '%s': config applied", dev.name.c_str());
    if (change == config_change::restart)
        device_begin_restart(dev);
    dev.config = owned_blob{config};
    dev.configure();
    device_init_settings(dev);
    device_config_init(dev);
    return change;
}

// --- Status ---

void device_dump_status(device& dev, blob_buf& buf) {
    blobmsg_add_bool(buf, "external", dev.external);
    blobmsg_add_bool(buf, "present", dev.present);
    blobmsg_add_string(buf, "type", dev.type.name);
    if (!dev.present)
        return;

    blobmsg_add_bool(buf, "up", dev.active > 0);
    blobmsg_add_bool(buf, "carrier", dev.link_active);
    blobmsg_add_bool(buf, "auth_status", dev.auth_status);
    if (dev.settings.tags)
        blobmsg_add_blob(buf, "tags", dev.settings.tags);
    dev.dump_info(buf);
    dump_device_settings(system_if_get_settings(dev.kernel, dev.ifname, dev.settings), buf);

    const auto statistics = blobmsg_table(buf, "statistics");
    dev.dump_stats(buf);
}

} // namespace vx::netmgr
