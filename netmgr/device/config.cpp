#include "netmgr/device/config.h"

#include "core/blobmsg_json.h"
#include "netmgr/log.h"

namespace vx::netmgr {
namespace {

// The older name of the option "ports".
constexpr blobmsg_policy_entry legacy_ports[] = {{"ifname", BLOBMSG_TYPE_ARRAY}};

bool has_option(const uci_param_schema& schema, std::string_view name) {
    return std::ranges::contains(schema.params, name, &blobmsg_policy_entry::name);
}

owned_blob convert_section(const uci_config_section& section, const device_type& type) {
    blob_buf buf;
    uci_to_blob(buf, section, *type.schema);
    if (type.bridge_capable() && !has_option(*type.schema, "ifname"))
        uci_to_blob(buf, section, {legacy_ports});
    return owned_blob{buf.head()};
}

// Fills in what the options of a device with ports imply, where they do not say it themselves.
owned_blob with_implied_options(blob_attr config, const uci_param_schema& schema, bool has_vlans) {
    const auto is_missing = [&](std::string_view name) {
        return has_option(schema, name) && !blobmsg_find(config, name);
    };
    blob_buf buf;
    for (const blob_attr option : blobmsg_children(config))
        blobmsg_add_blob(buf, option);
    if (const blob_attr ports = blobmsg_find(config, "ifname", BLOBMSG_TYPE_ARRAY); ports && is_missing("ports"))
        blobmsg_add_blob(buf, "ports", ports);
    if (is_missing("__has_vlans"))
        blobmsg_add_bool(buf, "__has_vlans", has_vlans);
    if (has_vlans && is_missing("vlan_filtering"))
        blobmsg_add_bool(buf, "vlan_filtering", true);
    return owned_blob{buf.head()};
}

// What a name means when nothing configures it.
device* default_device(device_registry& registry, std::string_view name) {
    device* dev = __device_get(registry, name, device_lookup::create);
    return dev ? dev : registry.make(*registry.plain_type, name);
}

} // namespace

device_config_pass::device_config_pass(device_registry& registry, zstring_view board_file) : registry_{registry} {
    if (blob_buf board; blobmsg_add_json_from_file(board, board_file))
        registry_.board_defaults = owned_blob{blobmsg_find(board.head(), "network_device", BLOBMSG_TYPE_TABLE)};

    registry_.loading = true;
    for (device* dev : registry_.all())
        dev->current_config = dev->current_options = false;
}

void device_config_pass::load(const uci_config_package& network, const service_devices& services) {
    for (const uci_config_section& section : network.sections()) {
        if (section.type != "bridge-vlan")
            continue;
        blob_buf buf;
        uci_to_blob(buf, section, bridge_vlan_schema);
        queue_vlan(buf.head());
    }
    for (const owned_blob& entry : services.bridge_vlans)
        queue_vlan(entry);

    // Bridges come first, since other devices may stand on their VLANs.
    load_devices(network, services, true);
    load_devices(network, services, false);
}

// Of two definitions of one VLAN the later holds.
void device_config_pass::queue_vlan(blob_attr table) {
    auto vlan = parse_bridge_vlan(table);
    if (!vlan)
        return;
    std::erase_if(vlans_,
                  [&](const bridge_vlan& other) { return other.bridge == vlan->bridge && other.id == vlan->id; });
    vlans_.push_back(std::move(*vlan));
}

void device_config_pass::load_devices(const uci_config_package& network, const service_devices& services,
                                      bool with_ports) {
    for (const uci_config_section& section : network.sections()) {
        const auto name = section.type == "device" ? section.find_string("name") : std::nullopt;
        if (!name)
            continue;
        const device_type& type = type_named(section.find_string("type").value_or(""));
        if (type.bridge_capable() == with_ports)
            define(*name, type, convert_section(section, type));
    }
    for (const owned_blob& entry : services.devices) {
        const device_type& type = type_named(blobmsg_get_string(blobmsg_find(entry, "type", BLOBMSG_TYPE_STRING)));
        if (type.bridge_capable() == with_ports)
            define(blobmsg_name(entry), type, entry);
    }
}

// Aliases and implicit VLANs follow from their names alone.
const device_type& device_config_pass::type_named(std::string_view name) const {
    const device_type* type = registry_.find_type(name);
    return type && type != registry_.alias_type && type != registry_.vlan_type ? *type : *registry_.plain_type;
}

device* device_config_pass::define(std::string_view name, const device_type& type, blob_attr config) {
    if (type.bridge_capable())
        return define_master(name, type, config);
    if (&type != registry_.plain_type)
        return device_create(registry_, name, type, config);

    // Options without a type go to whatever device has the name: a port, "eth0.10", the bridge of an interface.
    device* dev = __device_get(registry_, name, device_lookup::create);
    if (dev) {
        dev->options = owned_blob{config};
        dev->current_options = true;
        device_init_settings(*dev);
    }
    return dev;
}

device* device_config_pass::define_master(std::string_view name, const device_type& type, blob_attr config) {
    std::vector<bridge_vlan> vlans;
    std::ranges::copy_if(vlans_, std::back_inserter(vlans),
                         [&](const bridge_vlan& vlan) { return vlan.bridge == name; });

    device* dev = device_create(registry_, name, type, with_implied_options(config, *type.schema, !vlans.empty()));
    if (dev)
        dev->vlan_update(std::move(vlans));
    return dev;
}

std::optional<std::string> device_config_pass::create_interface_bridge(const uci_config_section& section) {
    const device_type& type = type_named(section.find_string("type").value_or(""));
    if (!type.bridge_capable())
        return std::nullopt;

    std::string name = concat(type.name_prefix, "-", section.name);
    if (!define_master(name, type, convert_section(section, type))) {
        ZUVIDI_TRACE(INTERFACE, "Failed to create '%s' device for interface '%s'", type.name.c_str(),
                     section.name.c_str());
    }
    return name;
}

void device_config_pass::finish() {
    // What is gone lets go of its ports before anything new asks for them.
    for (device* dev : registry_.all()) {
        if (!dev->current_options && dev->options) {
            dev->options = {};
            device_init_settings(*dev);
        }
        if (dev->from_config && !dev->current_config)
            registry_.replace(*dev, [&] { return default_device(registry_, dev->name); });
    }

    registry_.loading = false;
    for (device* dev : registry_.all()) {
        if (dev->config_pending)
            device_config_init(*dev);
    }
    registry_.schedule_cleanup();
}

} // namespace vx::netmgr
