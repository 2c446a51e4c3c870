/*
 * Turns the VLAN notations of the configuration into sets of memberships, and works out the
 * changes that lead from one set to another. A set keeps an untagged mark for each id and at most
 * one primary VLAN. Callers fill it from the bridge's VLAN table and from range strings; later
 * additions override earlier ones, so the order of the calls matters. changes_to() then compares
 * what the kernel has with what is wanted.
 */
#include "netmgr/device/bridge_vlans.h"

#include "netmgr/options.h"

namespace vx::netmgr {
namespace {

constexpr uint32_t default_vlan = 1;
constexpr uint32_t max_vlan_id = 4094;

std::optional<std::vector<bridge_vlan_port>> read_ports(blob_attr array) {
    std::vector<bridge_vlan_port> ports;
    for (const std::string& entry : blobmsg_get_strings(array)) {
        const auto [name, suffix] = split_once(entry, ':');
        const std::string_view marks = suffix.value_or("");
        // A port is untagged unless marked: "lan1" is untagged, "lan1:t" tagged, and "lan1:t*"
        // tagged and primary. In add_ranges() it is the other way round, and an entry is tagged
        // unless it carries a 'u'.
        ports.push_back({std::string{name}, {.untagged = !marks.contains('t'), .primary = marks.contains('*')}});
    }
    return ports;
}

constexpr option_table vlan_options{std::array{
    option<&bridge_vlan::bridge>("device"),
    option<&bridge_vlan::id>("vlan"),
    option<&bridge_vlan::local>("local"),
    option<&bridge_vlan::ports, read_ports>("ports", BLOBMSG_TYPE_ARRAY),
    option<&bridge_vlan::aliases>("alias"),
}};

std::optional<vlan_flags> entry_for(const bridge_vlan& vlan, std::string_view port) {
    const auto found = std::ranges::find(vlan.ports, port, &bridge_vlan_port::name);
    return found != vlan.ports.end() ? std::optional{found->flags} : std::nullopt;
}

// Extends the last change where it can. The kernel takes no range for a primary VLAN, but there is only one.
void append_change(std::vector<vlan_change>& changes, bool add, uint16_t id, vlan_flags flags) {
    vlan_change* last = changes.empty() ? nullptr : &changes.back();
    // Ids have to arrive in ascending order to be merged: 10, 11 and 12 with equal flags become
    // one change 10-12, and a following 14 starts a new one.
    if (last && last->add == add && last->flags == flags && last->last + 1 == id)
        last->last = id;
    else
        changes.push_back({add, id, id, flags});
}

} // namespace

constexpr uci_param_schema bridge_vlan_schema{vlan_options.policy};

std::optional<bridge_vlan> parse_bridge_vlan(blob_attr table) {
    bridge_vlan vlan = vlan_options.parse(table);
    if (vlan.bridge.empty() || vlan.id < 1 || vlan.id > max_vlan_id)
        return std::nullopt;
    return vlan;
}

std::string format_vlan_port(std::string_view name, vlan_flags flags) {
    // Writes the notation that read_ports() understands; the colon appears only when a mark
    // follows it.
    return concat(name, !flags.untagged || flags.primary ? ":" : "", flags.untagged ? "" : "t",
                  flags.primary ? "*" : "");
}

vlan_membership vlan_membership::kernel_default() {
    vlan_membership membership;
    membership.add(default_vlan, {.untagged = true, .primary = true});
    return membership;
}

void vlan_membership::add(uint32_t id, vlan_flags flags) {
    untagged_[static_cast<uint16_t>(id)] = flags.untagged;
    // The latest primary wins. Adding an id again without the flag does not take the primary away
    // from it.
    if (flags.primary)
        primary_ = static_cast<uint16_t>(id);
}

void vlan_membership::add_port_entries(std::span<const bridge_vlan> table, std::string_view port) {
    for (const bridge_vlan& vlan : table) {
        if (auto flags = entry_for(vlan, port)) {
            // The first untagged VLAN becomes primary if the set has none yet: with "lan1"
            // untagged in 10 and then 20, 10 is primary. An entry marked '*' takes over in any
            // case.
            flags->primary |= flags->untagged && !primary_;
            add(vlan.id, *flags);
        }
    }
}

void vlan_membership::add_local_entries(std::span<const bridge_vlan> table, std::string_view bridge) {
    for (const bridge_vlan& vlan : table) {
        // A local VLAN includes the bridge even if no port entry names it; it then gets the
        // default flags.
        if (vlan.local)
            add(vlan.id, entry_for(vlan, bridge).value_or(vlan_flags{}));
    }
}

void vlan_membership::add_ranges(std::span<const std::string> entries) {
    for (const std::string& entry : entries) {
        const auto [range, suffix] = split_once(entry, ':');
        const auto [first_text, last_text] = split_once(range, '-');
        const uint32_t first = parse_number<uint32_t>(first_text, any_base).value_or(0);
        const uint32_t last = last_text ? parse_number<uint32_t>(*last_text, any_base).value_or(0) : first;
        // A start that is zero or unreadable skips the entry. An unreadable end counts as 0, so
        // the loop below adds nothing.
        if (first == 0)
            continue;

        const std::string_view marks = suffix.value_or("");
        const bool untagged = marks.contains('u');
        // Only the first id of a range can be primary: "10-12:u" adds three untagged VLANs with 10
        // as the primary. The end is capped, so "4090-5000" stops at 4094.
        for (uint32_t id = first; id <= std::min(last, max_vlan_id); ++id)
            add(id, {.untagged = untagged, .primary = id == first && (untagged || marks.contains('*'))});
    }
}

std::optional<vlan_flags> vlan_membership::find(uint32_t id) const {
    const auto found = untagged_.find(static_cast<uint16_t>(id));
    if (found == untagged_.end())
        return std::nullopt;
    return vlan_flags{.untagged = found->second, .primary = primary_ == id};
}

std::vector<vlan_change> vlan_membership::changes_to(const vlan_membership& wanted) const {
    std::vector<vlan_change> changes;
    for (const auto& [id, untagged] : untagged_) {
        if (!wanted.find(id))
            append_change(changes, false, id, {});
    }
    for (const auto& [id, untagged] : wanted.untagged_) {
        const vlan_flags flags{.untagged = untagged, .primary = wanted.primary_ == id};
        // An id that stays but has other flags is added again, without a removal. If the primary
        // moves from 1 to 10 and both stay, 1 is sent without the flag and 10 with it.
        if (find(id) != flags)
            append_change(changes, true, id, flags);
    }
    return changes;
}

} // namespace vx::netmgr
