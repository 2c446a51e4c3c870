/*
 * Writes the state of one interface into a message buffer. Basic state, data and errors are
 * written whether or not the interface is up; settings, addresses, prefixes and routes need it to
 * be up. Tables and lists stay open as long as the object that opened them, so the nesting of the
 * C++ blocks is the nesting of the record.
 */
#include "netmgr/interface/status.h"

#include "netmgr/interface/registry.h"

namespace vx::netmgr {
namespace {

// The order here is the order of the names in the "updated" list.
constexpr std::pair<update_flag, std::string_view> update_names[] = {
    {updated_addresses, "addresses"},
    {updated_routes, "routes"},
    {updated_prefixes, "prefixes"},
    {updated_data, "data"},
};

// Holds references to the interface and the buffer, so it must not outlive the call it is made
// for.
class status_writer {
public:
    status_writer(const interface& iface, blob_buf& buf) : iface_{iface}, buf_{buf} {}

    void write() {
        write_state();
        if (iface_.is_up()) {
            write_settings();
            write_addresses(true);
            write_prefixes();
            write_assignments();
            write_entries(true);

            // The same writers run a second time for what is known but not in effect. The table
            // closes with this block, which keeps data and errors out of it.
            const auto inactive = blobmsg_table(buf_, "inactive");
            write_addresses(false);
            write_entries(false);
        }
        write_data();
        write_errors();
    }

private:
    // The routes pinned for other interfaces' dependencies go with the protocol's.
    [[nodiscard]] std::array<const ip_record*, 3> records() const {
        // The order decides the order within each list. The pointers lead into the interface
        // itself, and write_entries relies on that to recognise `config_ip` by its address.
        return {&iface_.config_ip, &iface_.proto_ip, &iface_.host_routes};
    }

    // Leaves out an empty text. Lists make use of this: a caller passes "" for an element that
    // does not belong in them.
    void add_text(std::string_view name, std::string_view text) {
        if (!text.empty())
            blobmsg_add_string(buf_, name, text);
    }

    // Leaves out a number that is not set. A zero that is set is written.
    void add_number(std::string_view name, std::optional<uint32_t> number) {
        if (number)
            blobmsg_add_u32(buf_, name, *number);
    }

    // Readers take the number for a signed one.
    void add_time_left(std::string_view name, expiry end) {
        // 3000000000 seconds would read as a negative number, so 2147483647 is written instead.
        // Where no remaining time is given, the field is missing.
        if (const auto left = seconds_left(end, now_))
            add_number(name, std::min<uint32_t>(*left, INT32_MAX));
    }

    void add_lifetime(const lifetime& life) {
        add_time_left("preferred", life.preferred_until);
        add_time_left("valid", life.valid_until);
    }

    void add_prefix(const ip_prefix& prefix, std::string_view address_name = "address") {
        add_text(address_name, prefix.address.to_string());
        add_number("mask", prefix.length);
    }

    void write_state() {
        blobmsg_add_bool(buf_, "up", iface_.is_up());
        // True during setup alone: an interface in teardown shows both "up" and "pending" as
        // false.
        blobmsg_add_bool(buf_, "pending", iface_.state == interface_state::setup);
        blobmsg_add_bool(buf_, "available", iface_.available);
        blobmsg_add_bool(buf_, "autostart", iface_.autostart);
        blobmsg_add_bool(buf_, "dynamic", iface_.dynamic);
        if (iface_.is_up()) {
            add_number("uptime", static_cast<uint32_t>((now_ - iface_.start_time).count()));
            if (iface_.l3_dev.dev)
                add_text("l3_device", iface_.l3_dev.dev->ifname);
        }
        add_text("proto", iface_.handler->name);
        // A protocol that works without a device does not show one, even if one is attached.
        if (iface_.main_dev.dev && !iface_.handler->flags.no_device)
            add_text("device", iface_.main_dev.dev->ifname);
        add_text("jail", iface_.options.jail);
        add_text("jail_device", iface_.options.jail_device);
        if (iface_.options.tags)
            blobmsg_add_blob(buf_, "tags", iface_.options.tags);
    }

    void write_settings() {
        if (iface_.updated != 0) {
            const auto list = blobmsg_array(buf_, "updated");
            // With the flags for addresses and data set, the list is "addresses", "data"; the
            // other two give an empty text and drop out.
            for (const auto& [flag, name] : update_names)
                add_text({}, (iface_.updated & flag) != 0 ? name : "");
        }
        const interface_options& options = iface_.options;
        add_number("ip4table", options.ip4table);
        add_number("ip6table", options.ip6table);
        add_number("metric", options.metric);
        add_number("dns_metric", static_cast<uint32_t>(options.dns_metric));
        blobmsg_add_bool(buf_, "delegation", options.delegate);
        if (options.ip6weight != 0)
            add_number("ip6weight", static_cast<uint32_t>(options.ip6weight));
    }

    void write_addresses(bool active) {
        for (const int family : {AF_INET, AF_INET6}) {
            // Both lists are written even when they are empty.
            const auto list = blobmsg_array(buf_, family == AF_INET ? "ipv4-address" : "ipv6-address");
            for (const address_entry& address : iface_.proto_ip.addresses) {
                // An external address counts as active without being among the installed ones.
                // Since the result is compared with `active`, each address appears in exactly one
                // of the two passes.
                const bool in_kernel = address.external || iface_.installed.holds(address.prefix);
                if (address.prefix.address.family() == family && in_kernel == active)
                    write_address(address);
            }
        }
    }

    void write_address(const address_entry& address) {
        const auto table = blobmsg_table(buf_);
        add_prefix(address.prefix);
        if (!address.peer.is_unspecified())
            add_text("ptpaddress", address.peer.to_string());
        add_lifetime(address.life);
        add_text("class", address.prefix_class);
    }

    void write_prefixes() {
        const auto list = blobmsg_array(buf_, "ipv6-prefix");
        for (const auto& [prefix, entry] : iface_.proto_ip.prefixes) {
            const auto table = blobmsg_table(buf_);
            add_prefix(prefix);
            add_lifetime(entry.life);
            add_text("class", entry.prefix_class);

            const auto assigned = blobmsg_table(buf_, "assigned");
            // A prefix that has not been divided keeps an empty "assigned" table, as that is
            // already open when the loop goes on.
            const divided_prefix* divided = iface_.registry.prefixes.find(iface_.name, prefix);
            if (!divided)
                continue;
            for (const auto& [name, range] : divided->layout) {
                const auto share = blobmsg_table(buf_, name);
                add_prefix(range);
            }
        }
    }

    void write_assignments() {
        const auto list = blobmsg_array(buf_, "ipv6-prefix-assignment");
        for (const auto& [source, range] : iface_.registry.prefixes.shares_of(iface_.name)) {
            const auto table = blobmsg_table(buf_);
            add_prefix(range);
            // A share has no lifetime of its own; it shows that of the prefix it was cut from.
            add_lifetime(source->entry.life);
            // Missing until the interface has an address of its own in this range. The mask is the
            // length of the range.
            if (const auto own = iface_.assigned_addresses.find(range); own != iface_.assigned_addresses.end()) {
                const auto local = blobmsg_table(buf_, "local-address");
                add_prefix({own->second, range.length});
            }
        }
    }

    void write_entries(bool active) {
        write_list("route", [&](const ip_record& record) {
            for (const route_entry& route : record.routes | std::views::values) {
                // `installed` knows routes in their kernel form, so the entry is converted with
                // the interface's context before it is looked up.
                if (iface_.installed.holds(to_kernel_route(route, iface_.context())) == active)
                    write_route(route);
            }
        });

        // Servers and domains are not in the kernel, so the options decide. Configured ones count
        // as used; those of the protocol do so if `peerdns` is on, and otherwise appear under
        // "inactive".
        const auto dns_used = [&](const ip_record& record) {
            return &record == &iface_.config_ip || iface_.options.peerdns;
        };
        write_list("dns-server", [&](const ip_record& record) {
            for (const ip_address& server : record.dns_servers)
                add_text({}, dns_used(record) == active ? server.to_string() : "");
        });
        write_list("dns-search", [&](const ip_record& record) {
            for (const std::string& domain : record.dns_search)
                add_text({}, dns_used(record) == active ? domain : "");
        });

        // Neighbours are not looked up in the kernel: all are listed in the active pass, and the
        // inactive one leaves an empty list.
        write_list("neighbors", [&](const ip_record& record) {
            for (const neighbor_entry& neighbor : record.neighbors | std::views::values) {
                if (active)
                    write_neighbor(neighbor);
            }
        });
    }

    // Opens one list for all three records, so a reader can't tell from it which record an entry
    // came from.
    void write_list(std::string_view name, function_ref<void(const ip_record&)> write_elements) {
        const auto list = blobmsg_array(buf_, name);
        for (const ip_record* record : records())
            write_elements(*record);
    }

    void write_route(const route_entry& route) {
        // Stands in for a missing gateway or source, in the family of the target. Both fields are
        // thus present in each route, the source with a length of 0 if there is none.
        const ip_address none = ip_address::any(route.target.address.family());
        const auto table = blobmsg_table(buf_);
        add_prefix(route.target, "target");
        add_text("nexthop", (route.gateway.is_unspecified() ? none : route.gateway).to_string());
        add_number("type", route.type);
        add_number("proto", route.protocol);
        add_number("mtu", route.mtu);
        add_number("metric", route.metric);
        add_number("table", route.table);
        add_time_left("valid", route.valid_until);
        add_text("source", (route.source == ip_prefix{} ? ip_prefix{none, 0} : route.source).to_string());
    }

    void write_neighbor(const neighbor_entry& neighbor) {
        const auto table = blobmsg_table(buf_);
        if (neighbor.mac)
            add_text("mac", neighbor.mac->to_string());
        add_text("address", neighbor.address.to_string());
        // Both flags appear as 1 or not at all.
        if (neighbor.proxy)
            add_number("proxy", 1);
        if (neighbor.router)
            add_number("router", 1);
    }

    void write_data() {
        const auto table = blobmsg_table(buf_, "data");
        // A zone reported by the protocol wins over the configured one, and the table does not get
        // the name twice.
        if (!iface_.data.contains("zone"))
            add_text("zone", iface_.options.zone);
        // The stored values are whole members, as interface_store_data took them, so they bring
        // their names along.
        for (const owned_blob& value : iface_.data | std::views::values)
            blobmsg_add_blob(buf_, value);
    }

    void write_errors() {
        // Without errors the list is left out altogether. An unknown protocol is not among the
        // recorded errors, so it is asked for separately and comes first.
        if (iface_.errors.empty() && !iface_.has_unknown_proto())
            return;
        const auto list = blobmsg_array(buf_, "errors");
        if (iface_.has_unknown_proto())
            write_error({"proto", "INVALID_PROTO"});
        for (const interface_error_record& error : iface_.errors)
            write_error(error);
    }

    void write_error(const interface_error_record& error) {
        const auto table = blobmsg_table(buf_);
        blobmsg_add_string(buf_, "subsystem", error.subsystem);
        blobmsg_add_string(buf_, "code", error.code);
        if (!error.data.empty())
            blobmsg_add_strings(buf_, "data", error.data);
    }

    const interface& iface_;
    blob_buf& buf_;
    // Taken once, so that the uptime and all lifetimes in a record refer to the same moment.
    const moment now_ = current_moment();
};

} // namespace

void interface_dump_status(const interface& iface, blob_buf& buf) {
    status_writer{iface, buf}.write();
}

} // namespace vx::netmgr
