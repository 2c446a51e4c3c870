// The daemon on the bus: the network manager's interfaces come in, and the object `dhcp` goes out.
#include "core/text.h"
#include "core/ulog.h"
#include "ipv6server/daemon.h"

#include <algorithm>

namespace vx::dorozo {
namespace {

constexpr blobmsg_policy_entry notification_policy[] = {{"interface", BLOBMSG_TYPE_STRING}};

void add_lifetime(blob_buf& buf, std::string_view name, uint32_t lifetime) {
    blobmsg_add_u32(buf, name, lifetime == infinite_lifetime32 ? UINT32_MAX : lifetime);
}

} // namespace

// Serves both the first connection and the retries. Without a connection it tries to reconnect and
// either arms the timer for another second or asks for a fresh dump, since interfaces may have
// changed meanwhile. The registrations below run only when the connection is already up.
void dorozo_daemon::bus_connected() {
    if (!bus_->connected()) {
        if (ubus_reconnect(*bus_) != UBUS_STATUS_OK) {
            uloop_timeout_set(bus_retry_, 1000ms);
            return;
        }
        request_dump();
        return;
    }
    // Losing the bus arms the same timer as a failed reconnect does, so both cases wait one
    // second.
    bus_->on_lost = [this] { uloop_timeout_set(bus_retry_, 1000ms); };
    ubus_add_uloop(*bus_);
    // A failed subscription is only logged, and the dhcp object is still added after it.
    if (ubus_register_subscriber(*bus_, subscriber_) != UBUS_STATUS_OK)
        ulog(LOG_ERR, "Unable to subscribe to the network manager\n");
    if (ubus_add_object(*bus_, object_) != UBUS_STATUS_OK)
        ulog(LOG_ERR, "Unable to add the dhcp object\n");
}

// The subscriber follows network.interface wherever it appears, and asks for the interfaces each time.
bool dorozo_daemon::bus_new_object(zstring_view path) {
    if (path != "network.interface")
        return false;
    // A timer of 0 ms puts the dump off to the event loop. Setting it again while it is pending
    // only rearms it, so a burst of events ends in one dump. Returning true asks the subscriber to
    // follow this object.
    uloop_timeout_set(dump_timer_, 0ms);
    return true;
}

ubus_status_code dorozo_daemon::bus_notification(ubus_incoming_request& /*request*/, blob_attr message) {
    const auto [interface] = blobmsg_fields(notification_policy, message);
    // Only a known interface whose section is disabled lets the notification pass without a dump.
    // A message without a name, or with a name that find() does not know, still leads to one, as
    // it may be about a new interface.
    if (interface)
        if (const dorozo_interface* iface = find(blobmsg_get_string(interface)); iface && iface->section_disabled)
            return UBUS_STATUS_OK;
    uloop_timeout_set(dump_timer_, 0ms);
    return UBUS_STATUS_OK;
}

void dorozo_daemon::request_dump() {
    if (!bus_ || !bus_->connected())
        return;
    // An earlier request that still runs is dropped first, so that its reply cannot mix with the
    // new one in incoming_dump_.
    ubus_abort_request(dump_request_);
    const auto id = ubus_lookup_id(*bus_, "network.interface");
    // The network manager may not be on the bus yet. Nothing is retried here: bus_new_object arms
    // the dump timer when its object appears.
    if (!id)
        return;
    // Emptied before the call, so that dump_complete can tell a reply that brought no interface
    // list from one that did.
    incoming_dump_ = {};
    ubus_invoke_async(*bus_, *id, "dump", {}, dump_request_);
}

// Holds the list aside in incoming_dump_ until the request's status is known; dump_ still has the
// previous list meanwhile.
void dorozo_daemon::dump_data(blob_attr reply) {
    if (const blob_attr list = blobmsg_find(reply, "interface", BLOBMSG_TYPE_ARRAY))
        incoming_dump_ = owned_blob{list};
}

void dorozo_daemon::dump_complete(ubus_status_code status) {
    // After a failure or a reply without a list, the last good dump_ stays in force and nothing is
    // reloaded.
    if (status != UBUS_STATUS_OK || !incoming_dump_)
        return;
    dump_ = std::move(incoming_dump_);
    reload();
}

ubus_status_code dorozo_daemon::handle_ipv6leases(ubus_incoming_request& request, blob_attr /*message*/) {
    // One reading of the clock serves the whole reply, so the expiry test and the lifetimes worked
    // out from it agree.
    const int64_t now = monotonic_seconds();
    blob_buf reply;
    {
        // The inner blocks end the lives of the table and array objects in reverse order, and the
        // outermost ends before the reply is sent at the bottom.
        const auto devices = blobmsg_table(reply, "device");
        for (const dorozo_interface* iface : interfaces()) {
            if (iface->settings.dhcpv6 != dorozo_mode::server)
                continue;
            const auto device = blobmsg_table(reply, iface->ifname);
            const auto leases = blobmsg_array(reply, "leases");
            // Worked out once per interface, then matched against each of its bindings.
            const std::vector<prefix_use> prefixes = usable_prefixes(*iface, now, true);
            for (const dhcpv6_binding& binding : iface->bindings) {
                if (binding.is_border() || binding.expired(now))
                    continue;
                const auto entry = blobmsg_table(reply);
                blobmsg_add_string(reply, "duid", to_hex(binding.duid));
                blobmsg_add_u32(reply, "iaid", binding.iaid);
                blobmsg_add_string(reply, "hostname", binding.hostname);
                blobmsg_add_bool(reply, "accept-reconf", binding.accept_reconf);
                // A delegation index takes up to 31 bits: it does not fit the 16 that a short number has.
                blobmsg_add_u64(reply, "assigned", binding.assigned);
                {
                    const auto flags = blobmsg_array(reply, "flags");
                    if (binding.bound)
                        blobmsg_add_string(reply, {}, "bound");
                    if (binding.lease)
                        blobmsg_add_string(reply, {}, "static");
                }
                {
                    const auto items = blobmsg_array(reply, binding.is_na() ? "ipv6-addr" : "ipv6-prefix");
                    // What the client was given: the same addresses, and lifetimes no longer than its lease.
                    const std::vector<ip_prefix> held = binding_addresses(*iface, binding, now);
                    // A binding without a lease time of its own takes the interface's.
                    const uint32_t leasetime = binding.leasetime != 0 ? binding.leasetime : iface->settings.leasetime;
                    for (const prefix_use& use : prefixes) {
                        // The shortest limit wins, and preferred is capped by valid so that it
                        // never exceeds it. With 7200 s left on the prefix, a configured maximum
                        // of 5400 and a lease time of 3600, valid is 3600; a prefix preferred for
                        // another 1800 s then gives at most 1800.
                        const uint32_t valid =
                            std::min({remaining(use.valid_end, now), iface->settings.max_valid_lifetime, leasetime});
                        const uint32_t preferred = std::min(
                            {remaining(use.preferred_end, now), iface->settings.max_preferred_lifetime, valid});
                        ip_prefix item;
                        if (binding.is_pd()) {
                            // A prefix can only be split into longer ones: a binding of length 60
                            // gets nothing from a delegation of 60 or 64, but can from 56.
                            if (use.delegation >= binding.length)
                                continue;
                            item = delegated_prefix(use, binding);
                        } else {
                            ip_address host = ip_address::any(AF_INET6);
                            store(host.bytes(), 8, binding.assigned);
                            // The host part starts at bit 64 or later. Under a /56 the bits from
                            // 56 to 63 therefore stay those of the prefix's address.
                            item = {use.prefix.address.with_host(std::max<unsigned>(use.prefix.length, 64), host), 128};
                        }
                        if (!std::ranges::contains(held, item))
                            continue;
                        const auto table = blobmsg_table(reply);
                        blobmsg_add_string(reply, "address", item.address.to_string());
                        add_lifetime(reply, "preferred-lifetime", preferred);
                        add_lifetime(reply, "valid-lifetime", valid);
                        // Single addresses go out without a length, so a reader takes a missing
                        // prefix-length as 128.
                        if (item.length != 128)
                            blobmsg_add_u32(reply, "prefix-length", item.length);
                    }
                }
                // An end of 0 means that the binding has none and is reported as UINT32_MAX. Other
                // ends rely on the expired() test above, made with the same now, to keep the
                // difference from going negative.
                blobmsg_add_u32(reply, "valid",
                                binding.valid_until == 0 ? UINT32_MAX
                                                         : static_cast<uint32_t>(binding.valid_until - now));
            }
        }
    }
    return ubus_send_reply(request, reply.head());
}

ubus_status_code dorozo_daemon::handle_ipv6ra(ubus_incoming_request& request, blob_attr /*message*/) {
    const int64_t now = monotonic_seconds();
    blob_buf reply;
    {
        const auto list = blobmsg_table(reply, "interfaces");
        for (const dorozo_interface* iface : interfaces()) {
            if (iface->settings.ra != dorozo_mode::server)
                continue;
            const auto entries = blobmsg_array(reply, iface->ifname);
            for (const announced_prefix& entry : iface->pio.list) {
                // A nonzero stale_since may lie ahead. With now at 1000, an entry with 1600 is
                // listed as stale with a lifetime of 600, one with 1000 has 0 left, and one with
                // 999 is left out. An entry with 0 is listed without a lifetime.
                if (entry.stale_since != 0 && entry.stale_since < now)
                    continue;
                const auto table = blobmsg_table(reply);
                if (entry.stale_since != 0)
                    blobmsg_add_u32(reply, "lifetime", static_cast<uint32_t>(entry.stale_since - now));
                blobmsg_add_string(reply, "prefix", entry.prefix.to_string());
                blobmsg_add_u16(reply, "length", entry.length);
                blobmsg_add_bool(reply, "stale", entry.stale_since != 0);
            }
        }
    }
    return ubus_send_reply(request, reply.head());
}

ubus_status_code dorozo_daemon::handle_add_lease(ubus_incoming_request& /*request*/, blob_attr message) {
    auto lease = parse_static_lease(message);
    if (!lease)
        return UBUS_STATUS_INVALID_ARGUMENT;
    // The list takes ownership of the entry. A message that does not parse has been refused before
    // this, so globals_ is unchanged then.
    vlist_add(globals_.leases, std::make_unique<static_lease_entry>(std::move(*lease)));
    return UBUS_STATUS_OK;
}

} // namespace vx::dorozo
