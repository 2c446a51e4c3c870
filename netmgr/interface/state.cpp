// The run states of an interface.
#include "netmgr/interface/registry.h"
#include "netmgr/interface/resolver.h"
#include "netmgr/log.h"

namespace vx::netmgr {
namespace {

// A protocol that fails at once is not started again without pause.
constexpr milliseconds shortest_attempt = 1s;

void announce_request(const interface& iface) {
    if (iface.registry.on_request)
        iface.registry.on_request();
}

// An immediate protocol sends no report of its own, so setup and teardown are reported here,
// before the call returns. The caller must expect the state to have changed by then, and after a
// teardown the interface may even have been deleted. False means that the command was refused and
// nothing was reported.
bool send_command(interface& iface, proto_command command) {
    if (!iface.proto->command(command))
        return false;
    if (iface.running_handler->flags.immediate && command != proto_command::renew)
        interface_proto_event(iface, command == proto_command::setup ? proto_event::up : proto_event::down);
    return true;
}

void drop_protocol_state(interface& iface) {
    device_remove_user(iface.l3_dev);
    iface.data.clear();
}

// `next` is "setup" for a protocol that keeps running.
void interface_mark_down(interface& iface, interface_state next = interface_state::down) {
    // The new state is set before anything else runs, so whoever hears of the event already sees
    // the interface as not up. The old one still decides which event that is.
    const interface_state previous = std::exchange(iface.state, next);
    const bool had_ip = std::exchange(iface.ip_enabled, false);
    iface.link_up_event = false;
    iface.proto_ip = {};
    iface.host_routes = {};
    interface_ip_apply(iface);

    // begin_teardown has already raised "ifdown" for an interface that was up. The flag is used up
    // here, so that a stop is announced once.
    if (!std::exchange(iface.down_announced, false))
        interface_raise_event(iface, previous == interface_state::setup ? interface_event::ifup_failed
                                                                        : interface_event::ifdown);
    // Comes after the event, so that listeners still find the layer 3 device and the data.
    drop_protocol_state(iface);
    if (had_ip)
        system_flush_routes();
    interface_write_resolv_conf(iface.registry, iface.options.jail);
}

// A protocol with the "lasterror" flag keeps its old error through the new attempt;
// interface_record_error replaces it when another comes.
void begin_attempt(interface& iface) {
    uloop_timeout_cancel(iface.retry_timer);
    if (!iface.running_handler->flags.lasterror)
        iface.errors.clear();
}

bool interface_start_proto(interface& iface) {
    zuvidi_log_message(L_NOTICE, "Interface '%s' is setting up now\n", iface.name.c_str());
    begin_attempt(iface);
    // Has to come before the command: an immediate protocol reports "up" from within it, and
    // on_protocol_up accepts that in the setup state alone.
    iface.state = interface_state::setup;
    // Marks the attempt even if it fails. interface_set_up tells by it whether an attempt was
    // made, and on_protocol_down how long it took.
    iface.setup_time = uloop_clock::now();
    iface.updated = 0;
    if (send_command(iface, proto_command::setup))
        return true;
    interface_mark_down(iface);
    return false;
}

void begin_teardown(interface& iface) {
    const bool was_up = iface.is_up();
    iface.state = interface_state::teardown;
    // A dynamic interface does not outlive its stop: it is deleted once it is down, unless another
    // change is already waiting.
    if (iface.dynamic && iface.pending == config_state::normal)
        iface.pending = config_state::remove;

    // What depends on the interface hears of it now, while it can still take its leave.
    if (was_up) {
        iface.down_announced = true;
        iface.registry.prefixes.refresh_from(iface);
        interface_raise_event(iface, interface_event::ifdown);
    }
    // Comes last, because an immediate protocol is down, and its interface perhaps deleted, when
    // this returns.
    send_command(iface, proto_command::teardown);
}

void on_protocol_up(interface& iface) {
    // A further "up" from a running protocol tells of changed settings. It ends at the next check,
    // as does a late "up" during teardown.
    if (iface.is_up() && iface.updated != 0)
        interface_raise_event(iface, interface_event::ifupdate);
    if (iface.state != interface_state::setup)
        return;

    // A protocol that has named no layer 3 device uses the main one. This must be settled before
    // the addresses go in and before the resolver file takes a scope from it.
    if (!iface.l3_dev.dev && iface.main_dev.dev)
        (void)interface_set_l3_dev(iface, *iface.main_dev.dev);
    // The resolver file lists interfaces in this state, so it is set before the file is written.
    // The event comes last, when all of this is in place.
    iface.state = interface_state::up;
    iface.start_time = current_moment();
    iface.ip_enabled = true;
    interface_ip_apply(iface);
    system_flush_routes();
    interface_write_resolv_conf(iface.registry, iface.options.jail);
    zuvidi_log_message(L_NOTICE, "Interface '%s' is now up\n", iface.name.c_str());
    interface_raise_event(iface, interface_event::ifup);
}

void on_protocol_down(interface& iface) {
    if (iface.state == interface_state::down)
        return;
    // Nobody has asked for this: the protocol has given up.
    const bool failed = iface.state != interface_state::teardown && iface.pending == config_state::normal;

    zuvidi_log_message(L_NOTICE, "Interface '%s' is now down\n", iface.name.c_str());
    // Overwrites the state, which is why `failed` has been worked out before.
    interface_mark_down(iface);
    // An interface that is about to start again keeps its claim on the device.
    if (iface.pending != config_state::normal || !iface.autostart || !iface.available || iface.registry.closing)
        device_release(iface.main_dev);
    if (!interface_apply_config_state(iface) || !iface.autostart)
        return;

    // A protocol that gives up after 200 ms waits another 800 ms; one that ran for five seconds is
    // started again at once. So is one that was stopped for a reload.
    const auto attempt = std::chrono::duration_cast<milliseconds>(uloop_clock::now() - iface.setup_time);
    if (failed && attempt < shortest_attempt)
        uloop_timeout_set(iface.retry_timer, shortest_attempt - attempt);
    else
        interface_set_up(iface);
}

// The protocol gets no teardown command. The interface goes back to setup, so the next "up" brings
// it up as the first one did.
void on_link_lost(interface& iface) {
    if (!iface.is_up())
        return;
    zuvidi_log_message(L_NOTICE, "Interface '%s' has lost the connection\n", iface.name.c_str());
    interface_mark_down(iface, interface_state::setup);
}

} // namespace

// The wish is noted even if nothing can start now: on_protocol_down takes it up after a teardown,
// and interface_set_available when the device appears.
void interface_set_up(interface& iface) {
    iface.autostart = true;
    announce_request(iface);
    if (iface.state != interface_state::down || iface.pending != config_state::normal || !iface.registry.may_start())
        return;

    begin_attempt(iface);
    if (!iface.available) {
        interface_record_error(iface, {"interface", "NO_DEVICE"});
    } else if (!iface.main_dev.dev) {
        if (!interface_start_proto(iface))
            interface_record_error(iface, {"interface", "SETUP_FAILED"});
    } else {
        // The claim's events may make the attempt. One that has failed is not repeated here.
        const auto last_attempt = iface.setup_time;
        if (!device_claim(iface.main_dev)) {
            interface_record_error(iface, {"interface", "DEVICE_CLAIM_FAILED"});
            return;
        }
        interface_follow_device(iface);
        // Each attempt stamps `setup_time`, so an unchanged value means that claiming and
        // following the device have started nothing yet.
        if (iface.setup_time == last_attempt)
            interface_check_state(iface);
    }
}

void interface_set_down(interface& iface) {
    // Cleared before the stop, or on_protocol_down would start the interface again.
    iface.autostart = false;
    announce_request(iface);
    interface_stop(iface);
}

void interface_set_available(interface& iface, bool available) {
    if (std::exchange(iface.available, available) == available)
        return;
    ZUVIDI_TRACE(INTERFACE, "Interface '%s', available=%d", iface.name.c_str(), available);
    // `autostart` stays as it is, so the interface returns with its device.
    if (!available)
        interface_stop(iface, true);
    else if (iface.autostart && iface.registry.may_start())
        interface_set_up(iface);
}

void interface_stop(interface& iface, bool force) {
    uloop_timeout_cancel(iface.retry_timer);
    if (iface.state == interface_state::down)
        device_release(iface.main_dev);
    else if (iface.is_running())
        begin_teardown(iface);

    // With force, the device and data are given up without waiting for the protocol. The state
    // remains "teardown" until the protocol reports that it is down.
    if (force && iface.state == interface_state::teardown)
        drop_protocol_state(iface);
}

void interface_check_state(interface& iface) {
    const device* dev = iface.main_dev.dev;
    if (!dev)
        return;

    // A forced link stands in for a missing one, but not on a device that still needs
    // authorisation.
    const bool ready = iface.enabled && (iface.link_state || (iface.force_link() && !dev->needs_authorisation()));
    if (iface.is_running() && !ready) {
        begin_teardown(iface);
    } else if (iface.state == interface_state::down && ready && iface.available && iface.autostart &&
               iface.main_dev.claimed && iface.pending == config_state::normal && iface.registry.may_start()) {
        interface_start_proto(iface);
    }
}

void interface_renew(interface& iface) {
    if (iface.is_running())
        send_command(iface, proto_command::renew);
}

void interface_proto_event(interface& iface, proto_event event) {
    switch (event) {
    case proto_event::up:
        return on_protocol_up(iface);
    case proto_event::down:
        return on_protocol_down(iface);
    case proto_event::link_lost:
        return on_link_lost(iface);
    }
}

void interface_record_error(interface& iface, interface_error_record error) {
    if (iface.handler->flags.lasterror)
        iface.errors.clear();
    iface.errors.push_back(std::move(error));
}

// Merges: a member replaces the stored one of its name, names absent from the table stay, and
// malformed members are skipped. The flag set for a change makes the next "up" of a running
// interface raise "ifupdate".
bool interface_store_data(interface& iface, blob_attr table) {
    bool changed = false;
    for (const blob_attr member : blobmsg_children(table)) {
        if (!blobmsg_check_attr(member, true))
            continue;
        owned_blob& stored = iface.data[std::string{blobmsg_name(member)}];
        if (!blob_attr_equal(stored, member)) {
            stored = owned_blob{member};
            changed = true;
        }
    }
    if (changed)
        iface.updated |= updated_data;
    return changed;
}

} // namespace vx::netmgr
