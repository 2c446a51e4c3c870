/*
 * Keeps one record per device name, makes records on request or from configuration, and hands them
 * what the kernel reports. A lookup tries the alias mark, then a record of that very name, then
 * the VLAN form, and only then makes a plain record. Configuration updates a record in place or
 * swaps it for a new one. Records that were swapped out, or that nothing needs any longer, are
 * destroyed from a timer and not on the spot, because callers may still hold pointers to them.
 */
#include "netmgr/device/registry.h"

#include "netmgr/device/settings.h"
#include "netmgr/device/types.h"
#include "netmgr/kernel/link.h"
#include "netmgr/log.h"

namespace vx::netmgr {
namespace {

constexpr uint16_t max_vlan_id = 4094;

// The length test only adds a more exact warning; the verdict is that of is_valid_ifname alone.
bool check_name(const std::string& name) {
    if (name.size() > max_ifname_length) {
        zuvidi_log_message(L_WARNING, "Cannot set device name: '%s' is longer than max size %zd\n", name.c_str(),
                           static_cast<ssize_t>(max_ifname_length));
    }
    const bool valid = is_valid_ifname(name);
    if (!valid)
        zuvidi_log_message(L_WARNING, "Failed to initalize device '%s'\n", name.c_str());
    return valid;
}

device* create_configured(device_registry& registry, std::string_view name, const device_type& type, blob_attr config) {
    ZUVIDI_TRACE(DEVICE, "Create new device '%s' (%s)", std::string{name}.c_str(), type.name.c_str());
    device* dev = registry.make(type, name);
    if (!dev)
        return nullptr;
    dev->restarting = true;
    // configure() reads its options from here, so the blob has to be in place before that call.
    dev->config = owned_blob{config};
    dev->configure();
    device_init_settings(*dev);
    device_config_init(*dev);
    return dev;
}

// "eth0.10", or with the name that a bridge has for one of its VLANs "br-lan.guest". Both are known by the number.
device* get_vlan_device(device_registry& registry, std::string_view name, bool create) {
    // The last dot counts: "eth0.1.20" gives the base "eth0.1" and the number 20, and the base
    // then goes through __device_get below, which splits it again. The caller has made sure that
    // there is a dot.
    const size_t dot = name.rfind('.');
    const std::string_view base_name = name.substr(0, dot);
    const std::string_view suffix = name.substr(dot + 1);

    auto id = parse_number<uint16_t>(suffix);
    // Only a suffix that is no number is tried as an alias, and only a base that already has a
    // record can resolve it. If "guest" stands for 10, "br-lan.guest" ends up at the record
    // "br-lan.10".
    if (const device* bridge = id ? nullptr : registry.find(base_name))
        id = bridge->find_vlan_alias(suffix);
    if (!id || *id > max_vlan_id)
        return nullptr;

    const std::string numbered = concat(base_name, ".", std::to_string(*id));
    device* vlan = registry.find(numbered);
    // The length is tested before the base is looked up, so that a name that is too long leaves no
    // new base record behind.
    if (vlan || !create || numbered.size() > max_ifname_length ||
        !__device_get(registry, base_name, device_lookup::create))
        return vlan;
    return create_configured(registry, numbered, *registry.vlan_type, {});
}

} // namespace

device_registry::device_registry(system_control& control) : kernel{control} {
    plain_type = add_type(device_type_of<device>("Network device", &device_schema));
    vlan_type = add_type(implicit_vlan_device_type());
    alias_type = add_type(alias_device_type());
    for (const auto describe : {vlan_8021q_device_type, vlan_8021ad_device_type, macvlan_device_type, veth_device_type,
                                bonding_device_type, vrf_device_type, bridge_device_type, tunnel_device_type})
        add_type(describe());

    kernel.on_link = bind<&device_registry::on_link>(this);
    kernel.on_hotplug = [this](std::string_view ifname, bool added) { device_hotplug_event(*this, ifname, added); };
    kernel.on_events_lost = bind<&device_registry::resynchronise>(this);
}

device_registry::~device_registry() {
    abandon();
}

void device_registry::abandon() {
    kernel.on_link = nullptr;
    kernel.on_hotplug = nullptr;
    kernel.on_events_lost = nullptr;
    // A cleanup after this point would find devices that have just lost their users, and retire
    // them.
    uloop_timeout_cancel(cleanup_timer_);

    // Users are cut off without a call to their device, which therefore gets no cue to go down.
    const auto forget = [](device_user& user) {
        user.unlink();
        user.dev = nullptr;
        user.claimed = false;
    };
    for (device* dev : all()) {
        dev->alias_users.for_each(forget);
        dev->users.for_each(forget);
    }
}

const device_type* device_registry::add_type(device_type type) {
    if (find_type(type.name)) {
        zuvidi_log_message(L_WARNING, "Device handler '%s' already exists\n", type.name.c_str());
        return nullptr;
    }
    zuvidi_log_message(L_NOTICE, "Added device handler type: %s\n", type.name.c_str());
    // Types are told apart by address, and devices refer to them, so they live in a list, whose
    // elements do not move when it grows.
    return &types_.emplace_back(std::move(type));
}

const device_type* device_registry::find_type(std::string_view name) const {
    const auto found = std::ranges::find(types_, name, &device_type::name);
    return found != types_.end() ? &*found : nullptr;
}

device* device_registry::find(std::string_view name) const {
    const auto found = devices_.find(name);
    return found != devices_.end() ? found->second.get() : nullptr;
}

// A snapshot, so that a loop over it may take entries out of the map, as cleanup() does.
std::vector<device*> device_registry::all() const {
    std::vector<device*> listed;
    for (const auto& [name, dev] : devices_)
        listed.push_back(dev.get());
    return listed;
}

device* device_registry::make(const device_type& type, std::string_view name, bool external) {
    const std::string key{name};
    ZUVIDI_TRACE(DEVICE, "Initialize device '%s'", key.c_str());
    const bool is_alias = &type == alias_type;
    if ((!is_alias && !check_name(key)) || find(key))
        return nullptr;

    // The right-hand side is evaluated first, so find() does not yet know the name while the
    // constructor runs.
    device& dev = *(devices_[key] = type.create({*this, type, key}));
    dev.external = external;
    if (is_alias)
        return &dev;

    if (external) {
        // The state of an external device is only read. One of our own is cleared before it is
        // resolved; index 0 means that the kernel has none, and the record waits for news of it.
        dev.check_state(system_if_state(kernel, key));
    } else if (const int ifindex = system_if_resolve(kernel, key)) {
        system_if_clear_state(kernel, key, ifindex);
        device_resolve(dev);
    }
    return &dev;
}

device* device_registry::replace(device& old, function_ref<device*()> make_successor) {
    device_begin_restart(old);
    old.retire();
    // The name must be free before the successor is made, since make() refuses one that is in the
    // map. The old record lives on here, because its options and users are still needed below.
    replaced_.push_back(std::move(devices_.extract(old.name).mapped()));
    schedule_cleanup();

    device* successor = make_successor();
    VX_CHECK(successor); // the name has been valid before
    successor->options = old.options;
    successor->current_options = old.current_options;
    device_init_settings(*successor);

    const auto move_over = [&](device_user& user) { __device_add_user(user, *successor, user.options); };
    old.alias_users.for_each(move_over);
    old.users.for_each(move_over);
    return successor;
}

void device_registry::schedule_cleanup() {
    // Further requests while the timer runs do not push the cleanup back.
    if (!cleanup_timer_.pending())
        uloop_timeout_set(cleanup_timer_, 1ms);
}

// A device that goes lets go of those below it, which schedules another round.
void device_registry::cleanup() {
    replaced_.clear();
    for (device* dev : all()) {
        // The order of names can cost an extra round: if "eth0.10" is the last user of "eth0",
        // then "eth0" is looked at first, still in use, and goes only in the round after "eth0.10"
        // has gone.
        if (dev->users.empty() && dev->alias_users.empty() && !dev->current_config && !dev->current_options &&
            !dev->kept) {
            ZUVIDI_TRACE(DEVICE, "Delete device '%s' from list", dev->name.c_str());
            dev->retire();
            // Holds the record until the end of the block, so it is already out of the map when
            // its destructor runs.
            const auto deleted = devices_.extract(dev->name);
        } else {
            device_init_settings(*dev); // a user that has left took its options along
        }
    }
}

// An external device may be handed to us while the news of its making is still queued, and that must not unmake it.
void device_registry::on_link(std::string_view ifname, const link_state& state) const {
    if (device* dev = find(ifname))
        dev->check_state(dev->external ? system_if_state(kernel, dev->name) : state);
}

void device_registry::resynchronise() const {
    for (device* dev : all())
        dev->check_state(system_if_state(kernel, dev->name));
}

device* __device_get(device_registry& registry, std::string_view name, device_lookup mode, bool check_vlan) {
    const bool create = mode != device_lookup::existing;
    const bool external = mode == device_lookup::create_external;
    if (name.starts_with(alias_mark))
        return create ? get_alias_device(registry, name) : registry.find(name);

    device* dev = registry.find(name);
    // A record that was made as one of ours turns external here and counts as present at once,
    // without asking the kernel.
    if (dev && external && !dev->external) {
        dev->external = true;
        __device_set_present(*dev, true);
    }
    // A name that fails as a VLAN may still become a plain device: 5000 is above the highest VLAN
    // number, so "eth0.5000" is tried under its full name.
    if (!dev && check_vlan && name.contains('.'))
        dev = get_vlan_device(registry, name, create);
    // A radio's devices belong to the program that runs it.
    if (dev || !create || (!external && system_if_is_wireless(name)))
        return dev;

    ZUVIDI_TRACE(DEVICE, "Create simple device '%s'", std::string{name}.c_str());
    return registry.make(*registry.plain_type, name, external);
}

device* device_create(device_registry& registry, std::string_view name, const device_type& type, blob_attr config) {
    const auto create = [&] { return create_configured(registry, name, type, config); };
    if (name.starts_with(alias_mark))
        return nullptr;

    device* dev = registry.find(name);
    if (!dev)
        dev = create();
    else if (device_apply_config(*dev, type, config) == config_change::recreate)
        dev = registry.replace(*dev, create);
    // current_config keeps cleanup() from deleting a configured device that nobody uses. Outside a
    // configuration pass neither flag is touched.
    if (dev && registry.loading)
        dev->from_config = dev->current_config = true;
    return dev;
}

// By now the device may have come and gone again, so the kernel is asked.
void device_hotplug_event(device_registry& registry, std::string_view ifname, bool added) {
    // This comes before the lookup, so that a record made by the listener is resolved as well.
    if (registry.on_hotplug)
        registry.on_hotplug(ifname, added);
    // Other types are left out; tunnels and veth devices, for example, make their link themselves
    // in create_link().
    if (device* dev = registry.find(ifname); dev && &dev->type == registry.plain_type)
        device_resolve(*dev);
}

} // namespace vx::netmgr
