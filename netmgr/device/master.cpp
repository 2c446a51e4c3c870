/*
 * Runs a device that is made of ports. config_init turns the configured names into ports, each a
 * user of its device, and the events of those devices enable, disable or drop them. Whether the
 * master is present follows from its ports; once it is claimed, bring_up creates the link through
 * the derived type and lets the ports join, and dismantle undoes this. Claims raise events at
 * once, so a port's state can change in the middle of a function here.
 */
#include "netmgr/device/master.h"

#include "netmgr/device/registry.h"
#include "netmgr/device/settings.h"
#include "netmgr/kernel/link.h"
#include "netmgr/log.h"
#include "netmgr/options.h"

namespace vx::netmgr {
namespace {

void trace_differences(const char* label, const device& dev, const char* what, uint64_t differences) {
    // Split into halves because `unsigned long` may have only 32 bits: a difference in bit 33
    // alone prints as [0 2].
    ZUVIDI_TRACE(DEVICE, "%s %s %s have changed, diff=[%lx %lx]", label, dev.name.c_str(), what,
                 static_cast<unsigned long>(differences & UINT32_MAX), static_cast<unsigned long>(differences >> 32));
}

} // namespace

// --- Configuration ---

config_change master_device::compare_options(const char* label, blob_attr next) const {
    // Bit 0 stands for the type's first option, so its schema must begin with the port list. A
    // difference of 5 becomes 4 and means a restart, while 1 becomes 0 and counts as applied.
    constexpr uint64_t port_list = 1;

    const uint64_t of_device = option_differences(device_schema.params, config, next);
    const uint64_t of_type = option_differences(type.schema->params, config, next) & ~port_list;
    if (of_device != 0)
        trace_differences(label, *this, "device attributes", of_device);
    if (of_type != 0)
        trace_differences(label, *this, "attributes", of_type);
    return of_device != 0 || of_type != 0 ? config_change::restart : config_change::applied;
}

// The presence stays as it is until config_init, so that exchanging the only port does not restart the device.
void master_device::set_ports(std::vector<std::string> names, bool may_be_empty) {
    port_names_ = std::move(names);
    may_be_empty_ = may_be_empty;
    for (auto next = ports_.begin(); next != ports_.end();) {
        // Steps on first, because drop_port removes the element.
        port& member = *next++;
        if (!std::ranges::contains(port_names_, member.configured_as))
            member.configured_as.clear();
        if (member.configured_as.empty() && !member.hotplug)
            drop_port(member);
    }
}

void master_device::config_init() {
    // A name may have come to mean another device: "br-lan.guest".
    for (port& member : ports_)
        member.configured_as.clear();
    for (const std::string& port_name : port_names_) {
        device* member = __device_get(registry, port_name, device_lookup::create);
        if (member && member != this)
            find_or_add_port(*member).configured_as = port_name;
    }
    // The list is passed by value, so set_ports can assign it to port_names_ again. Ports that no
    // name led to above are dropped here, unless they are hotplugged.
    set_ports(port_names_, may_be_empty_);

    for (port& member : ports_) {
        member.failed = false;
        enable_port(member);
        port_changed(member);
    }
    update_presence();
}

// --- Ports at run time ---

void master_device::prepare() {
    prepared_ = true;
    update_presence();
}

void master_device::add_hotplug_port(device& member, std::vector<std::string> vlans) {
    if (&member == this)
        return;
    ZUVIDI_TRACE(DEVICE, "%s hotplug add member %s", name.c_str(), member.name.c_str());
    port& added = find_or_add_port(member);
    added.hotplug = true;
    added.hotplug_vlans = std::move(vlans);
    added.failed = false;
    enable_port(added);
    port_changed(added);
    update_presence();
}

// A port that is also configured stays, without its hotplug VLANs; another is dropped. False means
// that the device was no hotplug port.
bool master_device::remove_hotplug_port(const device& member) {
    port* removed = find_port(member);
    if (!removed || !std::exchange(removed->hotplug, false))
        return false;

    removed->hotplug_vlans.clear();
    if (removed->configured_as.empty()) {
        drop_port(*removed);
        port_lost();
    } else {
        port_changed(*removed);
    }
    return true;
}

master_device::port* master_device::find_port(const device& member) {
    const auto found = std::ranges::find(ports_, &member, [](const port& each) { return each.user.dev; });
    return found != ports_.end() ? &*found : nullptr;
}

// A new port hears of events only from now on, so it joins when the caller has filled it in.
master_device::port& master_device::find_or_add_port(device& member) {
    if (port* known = find_port(member))
        return *known;

    port& added = ports_.emplace_back();
    // The callback is still empty, so the events that greet a new user go unheard and `present` is
    // copied by hand. The lambda refers to `added`, so ports must keep their address.
    __device_add_user(added.user, member);
    added.present = member.present;
    added.user.on_event = [this, &added](device_event event) { on_port_event(added, event); };
    return added;
}

void master_device::drop_port(port& member) {
    member.present = false;
    disable_port(member);
    ports_.remove_if([&](const port& each) { return &each == &member; });
}

void master_device::on_port_event(port& member, device_event event) {
    switch (event) {
    case device_event::add:
        member.present = true;
        member.failed = false;
        enable_port(member);
        update_presence();
        break;
    case device_event::remove:
        member.present = false;
        // Whoever added an external device will add it again when it is back.
        if (member.configured_as.empty() && member.dev().external && !member.dev().sys_present)
            drop_port(member);
        else
            disable_port(member);
        port_lost();
        break;
    case device_event::auth_up:
    case device_event::link_up:
    case device_event::link_down:
        if (member.present && member.user.claimed)
            port_changed(member);
        break;
    default:
        break;
    }
}

// --- Membership in the kernel ---

void master_device::enable_port(port& member) {
    if (!link_exists_ || !member.present || member.joined)
        return;

    ZUVIDI_TRACE(DEVICE, "%s enable member %s", name.c_str(), member.dev().name.c_str());
    member.dev().is_port = true;
    member.dev().held_down = joins_while_down();
    const bool claimed = device_claim(member.user).has_value();
    member.dev().held_down = false;
    // Events during the claim may have joined the port already. One that may not join yet stays
    // claimed, so that its link events still reach port_changed.
    if (claimed && (member.joined || !may_join(member)))
        return;

    member.joined = claimed && join(member).has_value();
    member.failed = !member.joined;
    if (claimed && joins_while_down())
        system_if_up(kernel, member.dev().ifname);
    if (member.joined) {
        port_joined(member);
        return;
    }
    disable_port(member);
    // A failure during a retry sets no new timer, so a port that keeps failing is not tried
    // endlessly.
    if (!retrying_)
        uloop_timeout_set(retry_timer_, retry_delay());
}

void master_device::withdraw_port(port& member) {
    // Cleared before leave(), so that a nested call does not take the port out twice.
    if (!std::exchange(member.joined, false))
        return;
    ZUVIDI_TRACE(DEVICE, "%s disable member %s", name.c_str(), member.dev().name.c_str());
    leave(member);
    port_left(member);
}

void master_device::disable_port(port& member) {
    // The port leaves while its device is still claimed.
    withdraw_port(member);
    member.dev().is_port = false;
    device_release(member.user);
}

void master_device::retry_ports() {
    ZUVIDI_TRACE(DEVICE, "%s retry enable members", name.c_str());
    retrying_ = true;
    for (port& member : ports_) {
        if (std::exchange(member.failed, false))
            enable_port(member);
    }
    update_presence();
    retrying_ = false;
}

// --- Presence ---

bool master_device::has_purpose() const {
    const auto is_usable = [](const port& member) { return member.present && !member.failed; };
    // With one port failed and another usable the master keeps its purpose. With the failed one
    // alone it does not, unless it may be empty or was prepared.
    return may_be_empty_ || prepared_ || std::ranges::any_of(ports_, is_usable);
}

void master_device::port_lost() {
    if (std::ranges::none_of(ports_, &port::present))
        prepared_ = false;
    update_presence();
}

void master_device::update_presence() {
    __device_set_present(*this, has_purpose());
}

sys_result<> master_device::bring_up() {
    if (!has_purpose())
        return std::unexpected{ENOENT};
    if (const auto created = create_link(); !created)
        return created;
    // enable_port does nothing until this is set.
    link_exists_ = true;
    device_resolve(*this);

    for (port& member : ports_)
        enable_port(member);
    // Asked again because joining may have failed: when the only port is now marked as failed, the
    // new link is removed at once.
    if (!has_purpose()) {
        dismantle();
        update_presence();
        return std::unexpected{ENOENT};
    }

    before_link_up();
    const auto result = device::bring_up();
    if (!result)
        dismantle();
    return result;
}

void master_device::take_down() {
    if (!link_exists_)
        return;
    device::take_down();
    dismantle();
}

void master_device::dismantle() {
    // Cleared first, so that events from the ports being released cannot enable them again. The
    // ports leave before the link is deleted.
    link_exists_ = false;
    for (port& member : ports_)
        disable_port(member);
    delete_link();
    device_resolve(*this);
}

void master_device::dump_ports(blob_buf& buf, std::string_view array_name) const {
    const auto array = blobmsg_array(buf, array_name);
    for (const port& member : ports_)
        blobmsg_add_string(buf, {}, member.dev().ifname);
}

} // namespace vx::netmgr
