/*
 * Gathers the IPv6 prefixes on offer, divides them among the interfaces that ask for a share, and
 * has those interfaces install the result. Prefixes come from the protocol records, requests from
 * the options. refresh() makes a new list, carries over layouts that still fit, and puts the list
 * in place before an interface installs, because installing reads the shares back through
 * shares_of(). Interfaces whose addresses changed are told last.
 */
#include "netmgr/interface/prefixes.h"

#include "netmgr/interface/registry.h"

namespace vx::netmgr {

prefix_pool::prefix_pool(interface_registry& registry)
    : registry_{registry}, local_routes_{registry.kernel}, random_{static_cast<uint32_t>(getpid() ^ time(nullptr))} {}

void prefix_pool::refresh() {
    ip_plan local;
    if (local_prefix_)
        local.add_unreachable(*local_prefix_);
    local_routes_.apply(std::move(local));

    std::vector<divided_prefix> next = collect();
    for (divided_prefix& prefix : next) {
        prefix.requests = requests_for(prefix.entry);
        // Searches the list of the last refresh, which is replaced further down.
        const divided_prefix* known = find(prefix.owner, prefix.entry.prefix);
        // The lifetime is not compared: a renewed prefix keeps its layout, while its new entry,
        // lifetime included, is used.
        const bool same = known && known->requests == prefix.requests && known->entry.excluded == prefix.entry.excluded;
        prefix.layout = same ? known->layout : divide_prefix(prefix.entry, prefix.requests);
    }
    prefixes_ = std::move(next);

    // Events may lead to further calls that change the registry, so they are raised after the loop
    // over it. The pointers hold meanwhile, since a retired interface is not destroyed right away.
    std::vector<interface*> readdressed;
    for (interface& iface : registry_.view()) {
        // An interface that no longer asks for a share but still has addresses must be installed
        // once more to lose them.
        if (iface.options.ip6assign == 0 && iface.assigned_addresses.empty())
            continue;
        const std::map<ip_prefix, ip_address> before = iface.assigned_addresses;
        interface_ip_install(iface);
        if (iface.is_up() && iface.assigned_addresses != before)
            readdressed.push_back(&iface);
    }
    // A share that comes or goes is news of the interface that holds it, not only of the one that delegated it: what
    // follows that interface's addresses hears of it as of any other update.
    for (interface* iface : readdressed) {
        iface->updated = updated_addresses;
        interface_raise_event(*iface, interface_event::ifupdate);
    }
}

// The second test looks at the last refresh's list, so an owner that has just lost its prefixes
// still sets off the refresh that withdraws them.
void prefix_pool::refresh_from(const interface& owner) {
    if (!owner.proto_ip.prefixes.empty() || std::ranges::contains(prefixes_, owner.name, &divided_prefix::owner))
        refresh();
}

std::vector<divided_prefix> prefix_pool::collect() const {
    const moment now = current_moment();
    std::vector<divided_prefix> found;
    for (const interface& iface : registry_.view()) {
        for (const prefix_entry& entry : iface.proto_ip.prefixes | std::views::values) {
            if (iface.is_up() && iface.options.delegate && !entry.life.over(now))
                found.push_back({iface.name, entry});
        }
    }
    // An interface can select this prefix by listing the class "local" in ip6class.
    if (local_prefix_)
        found.push_back({{}, {.prefix = *local_prefix_, .prefix_class = "local"}});
    return found;
}

// Interfaces that are down are counted too. One that merely goes up or down thus leaves the
// requests as they were, and the others keep their ranges.
std::vector<prefix_request> prefix_pool::requests_for(const prefix_entry& prefix) const {
    std::vector<prefix_request> requests;
    for (const interface& iface : registry_.view()) {
        const interface_options& wants = iface.options;
        // Drops 0, which means that no share is wanted, and lengths out of range; what is left
        // fits the uint8_t below.
        if (wants.ip6assign < shortest_assignment || wants.ip6assign > subnet_length)
            continue;
        // Without a list of classes, an interface takes part in each prefix.
        if (wants.ip6class.empty() || std::ranges::contains(wants.ip6class, prefix.prefix_class))
            requests.push_back({iface.name, static_cast<uint8_t>(wants.ip6assign), wants.ip6hint, wants.ip6weight});
    }
    return requests;
}

std::vector<prefix_share> prefix_pool::shares_of(std::string_view interface_name) const {
    std::vector<prefix_share> shares;
    for (const divided_prefix& prefix : prefixes_) {
        if (const auto share = prefix.layout.find(interface_name); share != prefix.layout.end())
            shares.push_back({&prefix, share->second});
    }
    return shares;
}

const divided_prefix* prefix_pool::find(std::string_view owner, const ip_prefix& prefix) const {
    const auto found = std::ranges::find_if(
        prefixes_, [&](const divided_prefix& each) { return each.owner == owner && each.entry.prefix == prefix; });
    return found != prefixes_.end() ? &*found : nullptr;
}

ip_address prefix_pool::random_identifier() {
    ip_address identifier = ip_address::any(AF_INET6);
    // Fills the bytes after the network part, which stays zero as in an identifier from the
    // options.
    for (uint8_t& byte : identifier.bytes().subspan(subnet_length / 8))
        byte = static_cast<uint8_t>(random_());
    return identifier;
}

} // namespace vx::netmgr
