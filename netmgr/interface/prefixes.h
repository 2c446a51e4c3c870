// The IPv6 prefixes that are there to be handed out: those delegated to interfaces that are up, and the local one.
// The pool keeps the layout of each; the interfaces install their shares themselves.
#pragma once

#include "netmgr/ip/installed.h"
#include "netmgr/ip/prefix_layout.h"

#include <random>

namespace vx::netmgr {

class interface;
class interface_registry;

struct divided_prefix {
    std::string owner; // empty for the local prefix
    prefix_entry entry;
    std::vector<prefix_request> requests{};
    prefix_layout layout{};
};

struct prefix_share {
    const divided_prefix* source; // good until the pool changes
    ip_prefix range;
};

class prefix_pool : pinned {
public:
    explicit prefix_pool(interface_registry& registry);

    // Takes effect with the next refresh.
    void set_local_prefix(std::optional<ip_prefix> prefix) { local_prefix_ = prefix; }

    // Looks at all interfaces anew, and has those that are concerned install their shares. A share that comes out the
    // same stays in place.
    void refresh();
    // The same, if this interface has or had prefixes.
    void refresh_from(const interface& owner);

    [[nodiscard]] std::vector<prefix_share> shares_of(std::string_view interface_name) const;
    // Null for a prefix that is not handed out.
    [[nodiscard]] const divided_prefix* find(std::string_view owner, const ip_prefix& prefix) const;

    [[nodiscard]] ip_address random_identifier();

private:
    [[nodiscard]] std::vector<divided_prefix> collect() const;
    [[nodiscard]] std::vector<prefix_request> requests_for(const prefix_entry& prefix) const;

    interface_registry& registry_;
    std::optional<ip_prefix> local_prefix_;
    installed_ip local_routes_;
    std::vector<divided_prefix> prefixes_;
    std::minstd_rand random_;
};

} // namespace vx::netmgr
