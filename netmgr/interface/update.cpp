// What a new, a changed and a deleted configuration do to an interface.
#include "netmgr/device/settings.h"
#include "netmgr/interface/registry.h"
#include "netmgr/interface/resolver.h"
#include "netmgr/log.h"

namespace vx::netmgr {
namespace {

// The name is a view of the caller's text, so this lives no longer than the call to
// interface_update.
struct parsed_definition : interface_definition {
    interface_options options;
    const proto_handler* handler;
};

// Looks at the options in the protocol's schema alone. A protocol without one reports no
// difference, so a change to its options does not restart it.
bool protocol_options_differ(const interface& iface, blob_attr next) {
    if (const uci_param_schema* schema = iface.handler->schema())
        return !uci_blob_check_equal(iface.config, next, *schema);
    ZUVIDI_TRACE(INTERFACE, "No config parameters for interface '%s'", iface.name.c_str());
    return false;
}

// Must see the interface before store_definition overwrites it. `autostart` counts when it is
// switched off, not when it is switched on. The handlers are compared before the protocol options,
// so the schema used there fits both sides.
bool needs_restart(const interface& iface, const parsed_definition& next) {
    const interface_options& was = iface.options;
    const interface_options& now = next.options;
    return was.parent != now.parent || was.zone != now.zone || was.device != now.device ||
           (was.autostart && !now.autostart) || iface.handler != next.handler ||
           iface.device_config != next.device_config ||
           (next.device_config && !uci_blob_check_equal(iface.config, next.config, device_schema)) ||
           protocol_options_differ(iface, next.config) || interface_device_moved(iface);
}

void store_definition(interface& iface, parsed_definition&& next) {
    // An unchanged "auto" does not undo "ifup" or "ifdown".
    if (!iface.config || iface.options.autostart != next.options.autostart || iface.options.jail != next.options.jail)
        iface.autostart = next.options.autostart;
    // An interface in a jail does not start by itself, whatever "auto" says.
    if (!next.options.jail.empty())
        iface.autostart = false;
    // The addresses were chosen for the old interface identifier.
    if (iface.options.ip6ifaceid != next.options.ip6ifaceid)
        iface.assigned_addresses.clear();

    iface.config = owned_blob{next.config};
    iface.options = std::move(next.options);
    // `running_handler` keeps the old protocol until attach_protocol_and_device, so a teardown
    // still runs under the flags it was started with.
    iface.handler = next.handler;
    iface.device_config = next.device_config;
    iface.dynamic = next.dynamic;
    iface.current_config = true;

    // Replaced, not added to, or servers taken out of the configuration would remain.
    iface.config_ip.dns_servers.clear();
    iface.config_ip.dns_search.clear();
    iface.config_ip.add_dns_servers(iface.options.dns);
    iface.config_ip.add_dns_search(iface.options.dns_search);
}

void attach_protocol_and_device(interface& iface) {
    iface.running_handler = iface.handler;
    iface.proto = iface.handler->attach(iface);
    interface_attach_device(iface);
}

// Stops the interface for `change`, which takes effect when it is down.
void stop_for(interface& iface, config_state change) {
    // Set before the stop: an immediate protocol is down before interface_stop returns, and
    // on_protocol_down then carries out the change.
    iface.pending = change;
    if (iface.state != interface_state::down) {
        interface_stop(iface);
        return;
    }
    // No protocol will report "down" here, so the change is made at once. For a removal, the
    // interface is gone afterwards.
    device_release(iface.main_dev);
    interface_apply_config_state(iface);
}

void interface_change_config(interface& iface, parsed_definition&& next) {
    ZUVIDI_TRACE(INTERFACE, "Update interface '%s'", iface.name.c_str());
    // One that was on its way out has been asked for again.
    const bool restart = iface.pending == config_state::remove || needs_restart(iface, next);
    // Compared now, because store_definition replaces the old configuration.
    const bool changed = !blob_attr_equal(iface.config, next.config);
    store_definition(iface, std::move(next));

    if (restart) {
        ZUVIDI_TRACE(INTERFACE, "Reload interface '%s' because of config changes", iface.name.c_str());
        iface.errors.clear();
        stop_for(iface, config_state::reload);
    } else if (changed) {
        // A change that needs no restart, such as another name server, is put into effect while
        // the protocol keeps running.
        interface_ip_install(iface);
        interface_write_resolv_conf(iface.registry, iface.options.jail);
        interface_check_state(iface);
    }
}

void interface_free(interface& iface) {
    // `pending` stays as it is, so nothing starts the interface during its last moments.
    iface.autostart = false;
    // Raised first, while listeners can still look at the protocol and the devices.
    interface_raise_event(iface, interface_event::free);
    interface_unwatch(iface.parent_watcher);
    // An empty state instead of null, so that `proto` can still be called.
    iface.proto = std::make_unique<proto_state>();
    device_remove_user(iface.main_dev);
    device_remove_user(iface.added_dev);
    iface.registry.retire(iface);
    // Still reads the interface, so retire must not destroy it at once. The prefixes are shared
    // out anew only when it has left the registry.
    if (iface.options.ip6assign != 0)
        iface.registry.prefixes.refresh();
}

} // namespace

interface* interface_update(interface_registry& registry, const interface_definition& definition) {
    const std::string name{definition.name};
    parsed_definition next{definition, parse_interface_options(name, definition.config), nullptr};
    const proto_handler* handler = registry.protocols.find(next.options.proto);
    // An unknown protocol gets the "none" handler, so the handler is never null.
    next.handler = handler ? handler : &registry.protocols.none();
    // Refused before anything is touched: an existing interface of that name stays as it was.
    if (name.empty() || (next.alias && (next.options.parent.empty() || next.handler->flags.no_device)))
        return nullptr;

    if (interface* known = registry.find(name)) {
        interface_change_config(*known, std::move(next));
        // Looked up again, because the events raised on the way can lead to its removal. The
        // result may then be null.
        return registry.find(name);
    }

    ZUVIDI_TRACE(INTERFACE, "Create interface '%s'", name.c_str());
    interface& iface = registry.make(name);
    // Precedes the "create" event, so that listeners see the options. Protocol and device follow
    // after it.
    store_definition(iface, std::move(next));
    interface_raise_event(iface, interface_event::create);
    attach_protocol_and_device(iface);
    return registry.find(name);
}

void interface_remove(interface& iface) {
    ZUVIDI_TRACE(INTERFACE, "Remove interface '%s'", iface.name.c_str());
    stop_for(iface, config_state::remove);
}

bool interface_apply_config_state(interface& iface) {
    if (iface.pending == config_state::remove) {
        // An interface that has already been freed, or whose name now belongs to another, is not
        // freed a second time.
        if (iface.registry.find(iface.name) == &iface)
            interface_free(iface);
        return false;
    }
    if (iface.pending == config_state::reload) {
        interface_raise_event(iface, interface_event::reload);
        attach_protocol_and_device(iface);
        // Reset last: while it says "reload", events from attaching the device cannot start the
        // protocol.
        iface.pending = config_state::normal;
    }
    return true;
}

} // namespace vx::netmgr
