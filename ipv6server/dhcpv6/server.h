// The DHCPv6 server (RFC 8415) as a decision: a client's message, the interface and the time in; the reply out, and
// the bindings changed. The effects (routes, sending a Reconfigure, rewriting the files) go through dhcpv6_hooks.
#pragma once

#include "core/ipv6/dhcpv6.h"
#include "core/vlist.h"
#include "ipv6server/interface.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vx::dorozo {

struct boot_url {
    std::optional<uint16_t> arch; // none: the default entry
    byte_vector option;           // a ready Boot File URL option
};

struct time_zone {
    std::string posix;
    std::string name;
};

// A static lease in the tree of them. One added for clients that the tree knows replaces the old one.
struct static_lease_entry : vlist_entry, static_lease {
    explicit static_lease_entry(static_lease lease) : static_lease{std::move(lease)} {}
};
using static_lease_tree = vlist<static_lease_entry, &static_lease::clients>;

// What all interfaces share.
struct server_globals {
    byte_vector server_duid; // configured; empty: a DUID-LL of each interface
    static_lease_tree leases;
    std::vector<boot_url> boot_urls;
    time_zone tz;
};

class dhcpv6_hooks {
public:
    virtual ~dhcpv6_hooks() = default;
    virtual void setup_route(const dorozo_interface& iface, const ip_prefix& destination, const ip_address& via,
                             bool add) = 0;
    virtual void send_to(dorozo_interface& iface, const sockaddr_in6& destination, byte_view message) = 0;
    // The bindings changed: the lease file is due.
    virtual void bindings_changed() = 0;
    virtual void random_bytes(byte_span out) = 0;
    [[nodiscard]] virtual int64_t now() = 0;
    [[nodiscard]] virtual int64_t wall_clock() = 0;
    [[nodiscard]] virtual std::string resolver_domain() = 0;
    // The interface's link-local address, cached until the next reload.
    [[nodiscard]] virtual std::optional<ip_address> link_local(dorozo_interface& iface) = 0;
};

// Where a message came from.
struct dhcpv6_origin {
    sockaddr_in6 peer{};
    bool to_multicast = true;
};

struct prefix_use {
    ip_prefix prefix;       // the address's own
    uint8_t delegation = 0; // the length that delegations are carved from
    int64_t preferred_end = 0;
    int64_t valid_end = 0;
};

// The prefixes that bindings are made from: valid, preferred, inside the filter, at most /96.
[[nodiscard]] std::vector<prefix_use> usable_prefixes(const dorozo_interface& iface, int64_t now, bool quiet = false);

// Interface identifiers that no client is given: zero, the proxy range (RFC 5453) and the subnet anycast
// identifiers (RFC 2526).
[[nodiscard]] bool reserved_host_id(uint64_t id);

// A delegated prefix inside an interface prefix.
[[nodiscard]] ip_prefix delegated_prefix(const prefix_use& from, const dhcpv6_binding& binding);

class dhcpv6_server {
public:
    dhcpv6_server(server_globals& globals, dhcpv6_hooks& hooks) : globals_{globals}, hooks_{hooks} {}

    // The reply, or nothing. A relayed message comes back wrapped as it came.
    [[nodiscard]] std::optional<byte_vector> handle(dorozo_interface& iface, byte_view message,
                                                    const dhcpv6_origin& origin);

    // The service starts or stops on the interface.
    void setup(dorozo_interface& iface, bool serving);
    // The addresses changed: re-fit the delegations, and ask their clients to renew.
    void refit(dorozo_interface& iface, const address_list& previous);
    // Frees the bindings that have run out. Returns whether a bound one was among them.
    bool sweep(dorozo_interface& iface);
    // Frees a binding, with its routes and Reconfigure.
    void free_binding(dorozo_interface& iface, binding_list::iterator binding);

    [[nodiscard]] byte_vector server_id(const dorozo_interface& iface) const;
    [[nodiscard]] byte_vector reconfigure_message(const dorozo_interface& iface, const dhcpv6_binding& binding);

    // The bindings of a lease that went pass to the one that replaced it, if any.
    static void relink_lease(std::span<dorozo_interface* const> interfaces, const static_lease& old,
                             const static_lease* replacement);

private:
    struct message_state;

    std::optional<byte_vector> handle_inner(dorozo_interface& iface, byte_view message, const dhcpv6_origin& origin,
                                            bool relayed);
    bool handle_ia(dorozo_interface& iface, message_state& state, byte_writer& out);
    // Who the client is, and what it accepts, from its options.
    static void read_client(message_state& state);
    // The client's binding for an IA, if it has one, taken out of service for the exchange. Bindings that a static
    // lease now gives to this IA are freed.
    binding_list::iterator take_binding(dorozo_interface& iface, const message_state& state, uint8_t kind,
                                        uint32_t iaid, const static_lease* lease);
    // A new binding for an IA, placed among the interface's; end() when there is no room.
    binding_list::iterator make_binding(dorozo_interface& iface, message_state& state, uint8_t kind, uint32_t iaid,
                                        uint8_t length, uint64_t hint, const static_lease* lease);
    // After the answer: an advertised binding is held for a while, a granted one bound with its routes.
    void settle_binding(dorozo_interface& iface, const message_state& state, dhcpv6_binding& binding,
                        dhcpv6_status status);
    void compute_border(dorozo_interface& iface);
    // Moves the binding from `source` to its place in the interface's list.
    bool place_pd(dorozo_interface& iface, binding_list& source, binding_list::iterator binding, uint64_t hint);
    bool place_na(dorozo_interface& iface, binding_list& source, binding_list::iterator binding);
    void install_routes(dorozo_interface& iface, dhcpv6_binding& binding, bool add,
                        std::optional<std::span<const prefix_use>> prefixes = std::nullopt);
    void start_reconfigure(dorozo_interface& iface, dhcpv6_binding& binding);
    void reconfigure_timer(dorozo_interface& iface, dhcpv6_binding& binding);
    void put_auth(byte_writer& out, uint8_t info_type, byte_view info);

    server_globals& globals_;
    dhcpv6_hooks& hooks_;
    uint32_t replay_counter_ = 0;
};

} // namespace vx::dorozo
