// The bridge: its ports with their VLANs, its address, and the hand-over of the spanning tree.

#include "netmgr/device/bridge_vlans.h"
#include "netmgr/device/master.h"
#include "netmgr/device/registry.h"
#include "netmgr/device/settings.h"
#include "netmgr/device/types.h"
#include "netmgr/device/virtual.h"
#include "netmgr/log.h"
#include "netmgr/options.h"

#include <cstring>

namespace vx::netmgr {
namespace {

// The attempts follow each other at once, without a pause.
constexpr int max_attempts = 3;
constexpr milliseconds stp_service_timeout = 1s;

using b = bridge_config;

constexpr option_table bridge_options{std::array{
    option<&b::ports>("ports").hidden(),
    option<&b::stp>("stp"),
    option<&b::forward_delay>("forward_delay"),
    option<&b::priority>("priority"),
    option<&b::ageing_time>("ageing_time"),
    option<&b::hello_time>("hello_time"),
    option<&b::max_age>("max_age"),
    option<&b::igmp_snooping>("igmp_snooping"),
    option<&b::bridge_empty>("bridge_empty"),
    option<&b::multicast_querier>("multicast_querier"),
    option<&b::hash_max>("hash_max"),
    option<&b::robustness>("robustness"),
    option<&b::query_interval>("query_interval"),
    option<&b::query_response_interval>("query_response_interval"),
    option<&b::last_member_interval>("last_member_interval"),
    option<&b::vlan_filtering>("vlan_filtering"),
    option<&b::has_vlans>("__has_vlans").hidden(),
    option<&b::stp_kernel>("stp_kernel"),
    option<&b::stp_proto>("stp_proto"),
}};

constexpr uci_param_schema bridge_schema{.params = bridge_options.policy, .chained = with_device_options};

// The values in effect, for the status.
bridge_config with_kernel_defaults(bridge_config bridge) {
    bridge.ageing_time = bridge.ageing_time.value_or(b::default_ageing_time);
    // An unset querier follows snooping: with igmp_snooping on and no multicast_querier given, the
    // status shows the querier as on.
    bridge.multicast_querier = bridge.multicast_querier.value_or(bridge.igmp_snooping);
    bridge.robustness = bridge.robustness.value_or(b::default_robustness);
    bridge.query_interval = bridge.query_interval.value_or(b::default_query_interval);
    bridge.query_response_interval = bridge.query_response_interval.value_or(b::default_query_response_interval);
    bridge.last_member_interval = bridge.last_member_interval.value_or(b::default_last_member_interval);
    return bridge;
}

bridge_port_config port_config_of(const device& member, const device& bridge) {
    const device_settings& settings = member.settings;
    bridge_port_config port{.multicast_to_unicast = settings.multicast_to_unicast,
                            .multicast_router = settings.multicast_router,
                            .multicast_fast_leave = settings.multicast_fast_leave,
                            .learning = settings.learning,
                            .unicast_flood = settings.unicast_flood,
                            .isolated = settings.isolate};
    // A wired port keeps an unset multicast_to_unicast unset. For a wireless one it is always
    // decided: the port's own setting, else the bridge's, else false. With the port unset and the
    // bridge set to true, the result is true, and hairpin mode is on too unless the wireless side
    // isolates its stations.
    if (member.wireless.enabled) {
        // Stations then reach each other through the bridge, which must send frames back out of the same port.
        const bool to_unicast =
            settings.multicast_to_unicast.value_or(bridge.settings.multicast_to_unicast.value_or(false));
        port.multicast_to_unicast = to_unicast;
        port.hairpin_mode = to_unicast && !member.wireless.isolate;
        port.proxyarp_wifi = member.wireless.proxyarp;
    }
    if (member.wireless.ap)
        port.bpdu_filter = true;
    return port;
}

// Keeps, for the bridge itself and for each joined port, a record of the VLANs the kernel has, and
// sends only the differences from what is wanted. The records start at the kernel's default when a
// link is created or a port joins, and must follow each change made there, or later differences
// come out wrong.
class bridge_device final : public master_device {
public:
    using master_device::master_device;

    [[nodiscard]] bool is_bridge() const override { return true; }
    config_change reload(blob_attr next) override { return compare_options("Bridge", next); }

    void configure() override {
        bridge_ = bridge_options.parse(config);
        set_ports(bridge_.ports, bridge_.bridge_empty);
    }

    void config_init() override {
        master_device::config_init();
        // Without a link there is nothing to update yet; create_link() applies the same table once
        // the bridge exists.
        if (link_exists())
            update_own_vlans();
    }

    // config_init follows, and takes the table to the kernel.
    void vlan_update(std::vector<bridge_vlan>&& vlans) override { vlans_ = std::move(vlans); }

    // The table is searched in order, so if two VLANs carry the same alias the first one counts.
    [[nodiscard]] std::optional<uint16_t> find_vlan_alias(std::string_view alias) const override {
        for (const bridge_vlan& vlan : vlans_) {
            if (std::ranges::contains(vlan.aliases, alias))
                return vlan.id;
        }
        return std::nullopt;
    }

    void stp_init() override {
        if (!bridge_.stp || !link_exists())
            return;
        // The service has to know the parameters before the restart, which is when the spanning
        // tree is handed over anew.
        announce_spanning_tree();
        system_bridge_restart_stp(name);
    }

    void dump_info(blob_buf& buf) override {
        device::dump_info(buf);
        dump_ports(buf, "bridge-members");
        {
            // The table stays open as long as this variable lives. The inner block closes it
            // before "bridge-vlans" is opened, which would otherwise end up nested inside the
            // attributes.
            const auto attributes = blobmsg_table(buf, "bridge-attributes");
            bridge_options.dump(with_kernel_defaults(bridge_), buf);
        }
        if (vlans_.empty())
            return;
        const auto array = blobmsg_array(buf, "bridge-vlans");
        for (const bridge_vlan& vlan : vlans_)
            dump_vlan(vlan, buf);
    }

private:
    // --- The kernel's bridge ---

    sys_result<> create_link() override {
        delete_kernel_device(*this);
        announce_spanning_tree();
        // This value belongs to the general device settings, not to the bridge's options.
        // configure() replaces bridge_ as a whole, so it is copied again right before each
        // creation.
        bridge_.multicast_router = settings.multicast_router;
        const auto result = system_bridge_addbr(kernel, name, bridge_);
        if (!result) {
            delete_kernel_device(*this); // a bad attribute is noticed only when the bridge exists
            return result;
        }
        // A new kernel bridge is itself an untagged member of VLAN 1, with that as its primary.
        // Starting the record there lets the update remove VLAN 1 when the configured VLANs do not
        // include it.
        own_vlans_ = vlan_membership::kernel_default();
        update_own_vlans();
        return {};
    }

    void delete_link() override { system_bridge_delbr(kernel, name); }
    void before_link_up() override { choose_address(); }

    // Left to itself the kernel would change the address whenever a port with a lower one joins.
    void choose_address() {
        // Stays null when the address is configured or no port has joined, so that port_left()
        // then has no reason to choose again.
        primary_port_ = nullptr;
        if (settings.macaddr)
            return;
        const auto first = std::ranges::find_if(ports_, &port::joined);
        if (first == ports_.end())
            return;
        // This points into ports_, so it holds only as long as the port keeps its place there;
        // port_left() replaces it when that port goes.
        primary_port_ = &*first;
        std::ignore = system_if_apply_settings(kernel, name, {.macaddr = system_if_mac(kernel, first->dev().ifname)});
    }

    void announce_spanning_tree() const {
        // Nothing is announced when the spanning tree is off, when the kernel runs it itself, or
        // when nobody can be notified.
        if (!bridge_.stp || bridge_.stp_kernel || !registry.notify)
            return;
        blob_buf message;
        blobmsg_add_string(message, "name", name);
        if (bridge_.stp_proto)
            blobmsg_add_string(message, "proto", *bridge_.stp_proto);
        blobmsg_add_u32(message, "forward_delay", bridge_.forward_delay);
        blobmsg_add_u32(message, "hello_time", bridge_.hello_time);
        blobmsg_add_u32(message, "max_age", bridge_.max_age);
        if (bridge_.ageing_time)
            blobmsg_add_u32(message, "ageing_time", *bridge_.ageing_time);
        registry.notify("stp_init", message.head(), stp_service_timeout);
    }

    // --- Ports ---

    // With VLANs an unauthorised port can be a member, and still reach nothing but what is meant for it.
    [[nodiscard]] bool may_join(const port& member) const override {
        return has_vlans() || !member.dev().awaits_authorisation();
    }

    sys_result<> join(port& member) override {
        const std::string& port_name = member.dev().ifname;
        sys_result<> result;
        // Up to three tries, numbered 0 to 2 in the trace. The first success returns at once;
        // after the last failure the caller gets the error of that try.
        for (int attempt = 0; attempt < max_attempts; ++attempt) {
            result = system_bridge_addif(kernel, name, port_name);
            if (result)
                return result;
            ZUVIDI_TRACE(SYSTEM, "Failed to add device '%s' to bridge '%s' (tries=%d): %s", port_name.c_str(),
                         name.c_str(), attempt, std::strerror(result.error()));
        }
        ZUVIDI_TRACE(DEVICE, "Bridge device %s could not be added", port_name.c_str());
        return result;
    }

    void leave(port& member) override { system_bridge_delif(kernel, name, member.dev().ifname); }

    void port_joined(port& member) override {
        system_bridge_set_port(member.dev().ifname, port_config_of(member.dev(), *this));
        // The kernel puts a new port into VLAN 1, so the record begins there, also for a port that
        // was a member before. The topology change is reported last, when the port's settings and
        // VLANs are in place.
        port_vlans_[&member] = vlan_membership::kernel_default();
        update_port_vlans(member);
        report_topology_change(member);
    }

    void port_left(port& member) override {
        // The kernel drops a port's VLANs when it leaves the bridge, so the record must go as
        // well. The key is an address, which another port could come to use later.
        port_vlans_.erase(&member);
        // Only the port that lent its address matters here. It must no longer be marked as joined
        // at this point, or choose_address() could pick it again.
        if (link_exists() && &member == primary_port_)
            choose_address();
    }

    void port_changed(port& member) override {
        // Without VLANs, a port that loses its authorisation is withdrawn. With VLANs it stays,
        // and the last branch cuts it down to its auth_vlan entries. A port that may join but has
        // not is enabled only if it is claimed, and a joined port raises an event only if its
        // VLANs really changed.
        if (!may_join(member))
            withdraw_port(member);
        else if (!member.joined && member.user.claimed)
            enable_port(member);
        else if (member.joined && update_port_vlans(member))
            report_topology_change(member);
    }

    void report_topology_change(const port& member) {
        // A port still waiting for authorisation carries no ordinary traffic yet, so its coming
        // and going is not reported.
        if (!member.dev().awaits_authorisation())
            device_raise_event(*this, device_event::topo_change);
    }

    // --- VLANs ---

    [[nodiscard]] bool has_vlans() const { return bridge_.has_vlans || !vlans_.empty(); }

    [[nodiscard]] vlan_membership base_membership() const {
        // With VLANs configured the set starts empty, which removes the kernel's VLAN 1 unless
        // something asks for it; without them, that default is kept.
        return has_vlans() ? vlan_membership{} : vlan_membership::kernel_default();
    }

    // Of several primary VLANs the one that is added last counts.
    [[nodiscard]] vlan_membership wanted_vlans(const port& member) const {
        const device& dev = member.dev();
        vlan_membership wanted = base_membership();
        if (dev.needs_authorisation())
            wanted.add_ranges(dev.settings.auth_vlan);
        // Until it is authorised, a port gets its auth_vlan entries and nothing else.
        if (dev.awaits_authorisation())
            return wanted;

        wanted.add_ranges(dev.settings.vlan);
        // The order decides the primary VLAN: the table makes an untagged entry primary only if
        // nothing before it did, while untagged ranges always take over. With "10:u" in the
        // settings, an unmarked, untagged table entry for 20 leaves 10 primary, and a later
        // hotplug entry "30:u" moves it to 30.
        wanted.add_port_entries(vlans_, dev.name);
        wanted.add_ranges(member.hotplug_vlans);
        if (dev.needs_authorisation())
            wanted.add_ranges(dev.auth_vlans);
        return wanted;
    }

    bool update_port_vlans(const port& member) {
        // Indexing creates an empty record for an unknown port, so this is meant for ports that
        // have gone through port_joined().
        return apply_vlans(member.dev().ifname, vlan_target::port, port_vlans_[&member], wanted_vlans(member));
    }

    void update_own_vlans() {
        vlan_membership wanted = base_membership();
        wanted.add_ranges(settings.vlan);
        wanted.add_local_entries(vlans_, name);
        apply_vlans(name, vlan_target::bridge, own_vlans_, std::move(wanted));
    }

    // Returns whether anything had to change.
    bool apply_vlans(zstring_view link, vlan_target target, vlan_membership& current, vlan_membership wanted) {
        // A bridge with neither VLANs nor filtering is left alone: nothing is sent, and the record
        // stays as it was.
        if (!has_vlans() && !bridge_.vlan_filtering)
            return false;
        const std::vector<vlan_change> changes = current.changes_to(wanted);
        for (const vlan_change& change : changes)
            system_bridge_vlan(kernel, link, target, change);
        // From here on the record is the basis for the next comparison, so a second call with the
        // same wanted set changes nothing and returns false.
        current = std::move(wanted);
        return !changes.empty();
    }

    void dump_vlan(const bridge_vlan& vlan, blob_buf& buf) const {
        const auto table = blobmsg_table(buf);
        blobmsg_add_u32(buf, "id", vlan.id);
        blobmsg_add_bool(buf, "local", vlan.local);

        const auto array = blobmsg_array(buf, "ports");
        for (const auto& [port_name, flags] : vlan.ports)
            blobmsg_add_string(buf, {}, format_vlan_port(port_name, flags));
        for (const port& member : ports_) {
            // A scratch set, built only to look up this one VLAN. A port "lan1" with the hotplug
            // range "10-12:u" is listed as "lan1:*" under VLAN 10, where the range starts, and as
            // "lan1" under 11 and 12.
            vlan_membership added;
            added.add_ranges(member.hotplug_vlans);
            if (member.dev().needs_authorisation()) {
                added.add_ranges(member.dev().settings.auth_vlan);
                added.add_ranges(member.dev().auth_vlans);
            }
            if (const auto flags = added.find(vlan.id))
                blobmsg_add_string(buf, {}, format_vlan_port(member.dev().ifname, *flags));
        }
    }

    bridge_config bridge_;
    std::vector<bridge_vlan> vlans_;
    const port* primary_port_ = nullptr; // lends its address to the bridge

    // What the kernel has.
    vlan_membership own_vlans_;
    // A port's entry is set in port_joined() and erased in port_left().
    std::map<const port*, vlan_membership> port_vlans_;
};

} // namespace

device_type bridge_device_type() {
    return device_type_of<bridge_device>("bridge", &bridge_schema, "br");
}

} // namespace vx::netmgr
