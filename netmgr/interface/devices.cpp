// How an interface gets its devices, and what their events mean to it.
#include "netmgr/device/master.h"
#include "netmgr/interface/registry.h"
#include "netmgr/log.h"

namespace vx::netmgr {
namespace {

// `options` are for the device.
void interface_set_main_dev(interface& iface, device* dev, blob_attr options = {}) {
    if (dev != iface.main_dev.dev) {
        interface_set_available(iface, false);
        device_remove_user(iface.main_dev);
        iface.enabled = iface.link_state = false;
    }
    if (dev)
        __device_add_user(iface.main_dev, *dev, options);
}

void on_device_gone(interface& iface) {
    interface_set_available(iface, false);
    // Should it come back before the protocol has ended, it needs to be brought up anew.
    device_release(iface.main_dev);

    const device* dev = iface.main_dev.dev;
    if (dev && dev->external && !dev->present)
        interface_set_main_dev(iface, nullptr);
}

void on_main_device_event(interface& iface, device_event event) {
    switch (event) {
    case device_event::add:
        interface_set_available(iface, true);
        break;
    case device_event::remove:
        on_device_gone(iface);
        break;
    case device_event::up:
    case device_event::down:
    case device_event::auth_up:
    case device_event::link_up:
    case device_event::link_down:
        interface_follow_device(iface);
        break;
    case device_event::topo_change:
        if (iface.options.renew)
            interface_renew(iface);
        break;
    default:
        break;
    }
}

void on_l3_device_event(interface& iface, device_event event) {
    if (!iface.is_running())
        return;
    if (event == device_event::ipv6_mtu_reset) {
        // The kernel has just set it to the link's MTU: a share may need its uplink's smaller one again, and the
        // shares of this interface's own prefixes follow it down.
        interface_limit_ipv6_mtu(iface);
        interface_limit_ipv6_mtu_of_shares(iface);
    } else if (event == device_event::update_ifindex) {
        interface_ip_install(iface);
    } else if (event == device_event::link_down && iface.l3_dev.dev != iface.main_dev.dev &&
               iface.running_handler->flags.teardown_on_l3_link_down) {
        iface.proto->command(proto_command::teardown);
    }
}

device* parent_device(const interface& iface) {
    const interface* parent = iface.registry.find(iface.options.parent);
    return parent && parent->is_up() ? parent->l3_dev.dev : nullptr;
}

bool names_a_device(const interface& iface) {
    return iface.options.parent.empty() && !iface.options.device.empty() && !iface.handler->flags.no_device;
}

device* named_device(const interface& iface) {
    return __device_get(iface.registry.devices, iface.options.device, device_lookup::create);
}

ubus_status_code add_link(interface& iface, const link_request& link) {
    device* dev = __device_get(iface.registry.devices, link.device,
                               link.external ? device_lookup::create_external : device_lookup::create);
    if (!dev)
        return UBUS_STATUS_NOT_FOUND;
    if (!link.external)
        __device_set_present(*dev, true);

    device* main = iface.main_dev.dev;
    if (!main) {
        __device_add_user(iface.added_dev, *dev);
        interface_set_main_dev(iface, dev);
    } else if (main == dev) {
        if (!iface.is_up()) {
            interface_set_available(iface, false);
            interface_set_available(iface, dev->present);
        }
    } else if (master_device* master = main->as_master()) {
        master->add_hotplug_port(*dev, link.vlans);
    } else {
        return UBUS_STATUS_NOT_SUPPORTED;
    }
    return UBUS_STATUS_OK;
}

ubus_status_code remove_link(interface& iface, const link_request& link) {
    const device* dev = __device_get(iface.registry.devices, link.device, device_lookup::existing);
    if (!dev)
        return UBUS_STATUS_NOT_FOUND;

    device* main = iface.main_dev.dev;
    if (master_device* master = main && main != dev ? main->as_master() : nullptr)
        return master->remove_hotplug_port(*dev) ? UBUS_STATUS_OK : UBUS_STATUS_NOT_FOUND;
    if (dev != iface.added_dev.dev)
        return UBUS_STATUS_INVALID_ARGUMENT;

    if (main == dev)
        interface_set_main_dev(iface, nullptr);
    device_remove_user(iface.added_dev);
    return UBUS_STATUS_OK;
}

} // namespace

interface::interface(interface_registry& owner, std::string_view interface_name)
    : registry{owner}, name{interface_name}, handler{&owner.protocols.none()}, retry_timer{[this] {
          if (autostart)
              interface_set_up(*this);
      }},
      installed{owner.kernel}, main_dev{[this](device_event event) { on_main_device_event(*this, event); }},
      l3_dev{[this](device_event event) { on_l3_device_event(*this, event); }},
      parent_watcher{[this](interface& source, interface_event /*event*/) {
          if (source.name == options.parent)
              interface_set_main_dev(*this, parent_device(*this));
      }},
      running_handler{handler} {}

void interface_attach_device(interface& iface) {
    interface_unwatch(iface.parent_watcher);
    if (!iface.options.parent.empty()) {
        interface_watch(iface.registry, iface.parent_watcher);
        interface_set_main_dev(iface, parent_device(iface));
    } else if (names_a_device(iface)) {
        const bool with_options = iface.device_config && !iface.handler->flags.no_device_config;
        interface_set_main_dev(iface, named_device(iface), with_options ? iface.config.get() : blob_attr{});
    } else {
        interface_set_main_dev(iface, iface.added_dev.dev);
    }

    const device* dev = iface.main_dev.dev;
    interface_set_available(iface, iface.handler->flags.available || (dev && dev->present));
}

bool interface_device_moved(const interface& iface) {
    return names_a_device(iface) && named_device(iface) != iface.main_dev.dev;
}

sys_result<> interface_set_l3_dev(interface& iface, device& dev) {
    if (iface.l3_dev.dev != &dev)
        __device_add_user(iface.l3_dev, dev);
    return device_claim(iface.l3_dev);
}

void interface_follow_device(interface& iface) {
    const device* dev = iface.main_dev.dev;
    if (!dev)
        return;

    const bool enabled_changed = std::exchange(iface.enabled, dev->is_up) != dev->is_up;
    if (enabled_changed)
        zuvidi_log_message(L_NOTICE, "Interface '%s' is %s\n", iface.name.c_str(), dev->is_up ? "enabled" : "disabled");

    const bool link = dev->link_usable();
    const bool link_changed = std::exchange(iface.link_state, link) != link;
    if (link_changed)
        zuvidi_log_message(L_NOTICE, "Interface '%s' has link connectivity %s\n", iface.name.c_str(),
                           link ? "" : "loss");

    // An interface that is up without regard to its link has no other way to tell that the link has come.
    const bool up_without_link = iface.is_up() && iface.force_link() && !dev->needs_authorisation();
    if (enabled_changed || link_changed)
        interface_check_state(iface);
    if (link_changed && link && up_without_link && iface.is_up() && !std::exchange(iface.link_up_event, true))
        interface_raise_event(iface, interface_event::iflink);
}

ubus_status_code interface_handle_link(interface& iface, const link_request& link, bool add) {
    return add ? add_link(iface, link) : remove_link(iface, link);
}

} // namespace vx::netmgr
