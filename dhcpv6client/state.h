// What the DHCPv6 client has learnt or will send: its configuration, the lists of addresses, prefixes, routes and
// servers, and the lifetimes that age them. Every list is bounded, so that no server or router can make the client
// grow without end: an addition that would pass its list's budget is refused and leaves the list as it was.
#pragma once

#include "core/address.h"
#include "core/bytes.h"
#include "core/ipv6/wire.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vx::dhcpv6c {

// The space that each list may take, counted as it would be stored in packed records.
inline constexpr size_t slot_budget = 1024;

enum class request_mode : uint8_t { none = 0, attempt = 1, force = 2 };

enum class auth_protocol : int8_t { none = -1, configuration_token = 0, reconfigure_key = 3 };

// Bits of client_config::flags.
inline constexpr unsigned flag_strict_oro = 1;
inline constexpr unsigned flag_client_fqdn = 2;
inline constexpr unsigned flag_accept_reconfigure = 4;
inline constexpr unsigned flag_ignore_unicast = 8;

// The message types that have a row in the transaction table; `poll` is the wait for a Reconfigure while bound.
enum class exchange : uint8_t {
    poll = 0,
    solicit = 1,
    request = 3,
    renew = 5,
    rebind = 6,
    release = 8,
    decline = 9,
    information_request = 11,
};

struct retransmission {
    uint8_t max_delay = 0; // seconds
    uint8_t initial = 0;   // IRT, seconds
    uint32_t maximum = 0;  // MRT, seconds; 0 is no limit. A server may set up to 86400.
    uint8_t max_count = 0; // MRC; 0 is no limit
};

// The rows that the configuration holds, in this order.
inline constexpr std::array configurable_exchanges = {exchange::solicit,
                                                      exchange::request,
                                                      exchange::renew,
                                                      exchange::rebind,
                                                      exchange::release,
                                                      exchange::decline,
                                                      exchange::information_request};

[[nodiscard]] retransmission default_retransmission(exchange type);
[[nodiscard]] std::string_view exchange_name(exchange type);

struct prefix_request {
    uint32_t iaid = 0;
    uint8_t length = 0;
    ip_address hint = ip_address::any(AF_INET6);
};

struct raw_option {
    uint16_t code = 0;
    byte_vector data;

    auto operator<=>(const raw_option&) const = default;
};

struct client_config {
    bool release_on_exit = true;
    uint8_t dscp = 0;
    uint8_t sk_prio = 0;
    bool stateful_only = false;
    request_mode ia_na_mode = request_mode::attempt;
    request_mode ia_pd_mode = request_mode::none;
    unsigned flags = flag_client_fqdn | flag_accept_reconfigure;
    bool allow_slaac_only = true;
    std::array<retransmission, configurable_exchanges.size()> rows = [] {
        std::array<retransmission, configurable_exchanges.size()> defaults{};
        for (size_t i = 0; i < defaults.size(); ++i)
            defaults[i] = default_retransmission(configurable_exchanges[i]);
        return defaults;
    }();
    uint32_t irt_default = 86400;
    uint32_t irt_min = 600;
    uint32_t rand_factor = 100;
    auth_protocol auth = auth_protocol::reconfigure_key;
    std::optional<std::string> auth_token;

    // What the user asked to send and to request, kept here so that a restart starts from them again.
    std::vector<uint16_t> requested_options;
    std::vector<raw_option> send_options;
    std::vector<prefix_request> prefix_requests;

    [[nodiscard]] retransmission* row(exchange type);
    [[nodiscard]] const retransmission* row(exchange type) const;
};

// An address, prefix, route, server or search domain with its lifetimes. Lifetimes are seconds, and all bits set is
// infinite.
struct client_entry {
    ip_address router = ip_address::any(AF_INET6); // for a delegated prefix: the excluded prefix
    uint8_t length = 0;                            // 128 for an address
    uint8_t ra_flags = 0;
    uint8_t exclusion_length = 0; // 0: none
    ip_address target = ip_address::any(AF_INET6);
    int16_t priority = 0;
    uint32_t valid = 0;
    uint32_t preferred = 0;
    uint32_t t1 = 0;
    uint32_t t2 = 0;
    uint32_t iaid = 0; // as it came, read big-endian
    std::string aux;   // a search domain's text

    // Whether both name the same thing, whatever their lifetimes.
    [[nodiscard]] bool same_as(const client_entry& other) const;
    [[nodiscard]] size_t stored_size() const { return 58 + align_up(aux.size(), 4); }
};

// A list of entries within the slot budget.
class entry_list {
public:
    [[nodiscard]] const std::vector<client_entry>& entries() const { return entries_; }
    [[nodiscard]] std::vector<client_entry>& entries() { return entries_; }
    [[nodiscard]] bool empty() const { return entries_.empty(); }
    [[nodiscard]] size_t size() const { return entries_.size(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    void clear() { entries_.clear(); }

    // Adds the entry or refreshes its equal. An equal one takes the new lifetimes only when one of them is infinite,
    // smaller than before, or larger by at least `hold_off` seconds; only then is it a change. Returns whether the
    // list changed.
    bool update(const client_entry& entry, uint32_t hold_off);

    // Subtracts the seconds from every finite lifetime; entries whose valid lifetime reaches 0 go when `remove`.
    void age(uint32_t seconds, bool remove);

private:
    std::vector<client_entry> entries_;
};

// Someone who answered a Solicit.
struct server_candidate {
    bool no_address = false;
    bool accepts_reconfigure = false;
    int16_t preference = 0;
    byte_vector duid;
    uint32_t sol_max_rt = 120;
    uint32_t inf_max_rt = 3600;
    entry_list ia_na;
    entry_list ia_pd;

    [[nodiscard]] size_t stored_size() const { return 143 + 58 * (ia_na.size() + ia_pd.size()); }
};

// What the server and the routers have told, and what is sent back.
struct client_state {
    byte_vector client_id; // the whole option
    bool client_id_configured = false;
    byte_vector server_id; // the whole option; empty while none is selected
    std::vector<server_candidate> candidates;
    std::optional<ip_address> server_address; // source of the last accepted Reply
    std::optional<ip_address> server_unicast; // what the Server Unicast option gave
    std::vector<uint16_t> oro;
    std::vector<ip_address> dns;
    byte_vector search; // wire format
    entry_list ia_na;
    entry_list ia_pd;
    std::vector<raw_option> custom_options;
    std::vector<ip_address> sntp;
    std::vector<ip_address> ntp;
    byte_vector ntp_names; // wire format
    std::vector<ip_address> sip;
    byte_vector sip_names; // wire format
    entry_list ra_routes;
    entry_list ra_prefixes;
    entry_list ra_dns;
    entry_list ra_search;
    byte_vector aftr_name; // wire format
    byte_vector s46_mapt;
    byte_vector s46_mape;
    byte_vector s46_lw;
    std::string portal_ra;
    std::string portal_dhcpv6;
    byte_vector passthru; // whole options

    // The link parameters that routers announce, 0 until learnt.
    int32_t ra_hop_limit = 0;
    int32_t ra_mtu = 0;
    int32_t ra_reachable = 0;
    int32_t ra_retransmit = 0;
};

// Appends to a byte list within the budget; false when it would not fit.
[[nodiscard]] bool append_within_budget(byte_vector& slot, byte_view data);

template <typename T>
[[nodiscard]] bool push_within_budget(std::vector<T>& list, T value, size_t element_size) {
    if ((list.size() + 1) * element_size > slot_budget)
        return false;
    list.push_back(std::move(value));
    return true;
}

} // namespace vx::dhcpv6c
