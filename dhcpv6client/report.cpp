/*
 * Presents the client's state in two forms: NAME=value strings for a script and a structured blob
 * for the bus. Both start from the same report_view and share the decoding of the raw option bytes
 * kept in the state, such as domain names, softwire containers and the captive portal address.
 * Leased prefixes and addresses appear only while the view is bound, whereas data from router
 * advertisements is reported regardless. The forms differ in places, mainly in which expired
 * entries and how many relays they show, so a change to one usually needs a look at the other.
 */
#include "dhcpv6client/report.h"

#include "core/ipv6/dhcpv6.h"
#include "core/ipv6/dns_name.h"
#include "core/text.h"
#include "core/ulog.h"
#include "dhcpv6client/router_advertisements.h"

#include <algorithm>

namespace vx::dhcpv6c {
namespace {

// Each result is a string literal and so ends in a NUL, which s46_text relies on when it passes
// data() to a %s.
std::string_view kind_name(s46_kind kind) {
    switch (kind) {
    case s46_kind::map_e:
        return "map-e";
    case s46_kind::map_t:
        return "map-t";
    case s46_kind::lw4o6:
        return "lw4o6";
    }
    return "";
}

std::optional<s46_port_parameters> port_parameters(byte_view options) {
    const auto data = dhcpv6_options{options}.find(dhcpv6_code::s46_port_parameters);
    // The option is exactly an offset byte, a length byte and a 16-bit field; any other size
    // counts as no port parameters.
    if (!data || data->size() != 4)
        return std::nullopt;
    byte_reader in{*data};
    s46_port_parameters ports;
    ports.offset = in.u8();
    ports.psid_length = in.u8();
    // The identifier is the first bits of its field (RFC 7598); what follows them is padding.
    const uint16_t field = in.u16();
    // The range check keeps the shift count between 0 and 15. With length 6 and field 0xa800, the
    // shift by 10 gives 42.
    if (ports.psid_length == 0 || ports.psid_length > 16)
        ports.psid = 0;
    else
        ports.psid = static_cast<uint16_t>(field >> (16 - ports.psid_length));
    return ports;
}

// A prefix of `length` bits from the reader; nothing when it needs more than 16 bytes or runs past the end.
std::optional<ip_address> read_prefix(byte_reader& in, uint8_t length) {
    // Rounds up to whole bytes: a /33 takes 5 bytes and a /0 takes none.
    const size_t size = (length + 7u) / 8;
    if (size > ipv6_address_size || size > in.remaining())
        return std::nullopt;
    // Starts from the all-zero address, so the bytes that the option leaves out are zero.
    ip_address prefix = ip_address::any(AF_INET6);
    std::ranges::copy(in.bytes(size), prefix.bytes().begin());
    return prefix;
}

std::string join_addresses(const std::vector<ip_address>& addresses) {
    std::vector<std::string> texts;
    for (const ip_address& address : addresses)
        texts.push_back(address.to_string());
    return join(texts, " ");
}

// The order is preferred, valid, T1, T2, and the leading comma lets it follow "address/length"
// directly.
std::string lifetimes(const client_entry& entry) {
    return strprintf(",%u,%u,%u,%u", entry.preferred, entry.valid, entry.t1, entry.t2);
}

std::string address_entry(const client_entry& entry) {
    return concat(entry.target.to_string(), "/", std::to_string(entry.length), lifetimes(entry));
}

// Adds to the common form only what departs from the default: the IAID as eight hex digits when it
// is not 1, and the excluded prefix when there is one.
std::string prefix_entry(const client_entry& entry) {
    std::string text = address_entry(entry);
    if (entry.iaid != 1)
        append_printf(text, ",class=%08x", entry.iaid);
    // For a delegated prefix the router field holds the excluded prefix, not a gateway;
    // exclusion_length tells whether it is set.
    if (entry.exclusion_length != 0)
        append_printf(text, ",excluded=%s/%u", entry.router.to_string().c_str(), entry.exclusion_length);
    return text;
}

// A route without a router keeps its empty place, as in "2001:db8::/32,,1800,0", so that the later
// fields do not shift.
std::string route_entry(const client_entry& entry) {
    return concat(entry.target.to_string(), "/", std::to_string(entry.length), ",",
                  entry.router.is_unspecified() ? std::string{} : entry.router.to_string(),
                  strprintf(",%u,%d", entry.valid, entry.priority));
}

template <typename Format>
std::string entry_list_text(const entry_list& list, bool with_expired, Format format) {
    std::vector<std::string> texts;
    // An entry with a valid lifetime of 0 has expired; the caller decides whether the reader
    // should still see it.
    for (const client_entry& entry : list)
        if (with_expired || entry.valid != 0)
            texts.push_back(format(entry));
    return join(texts, " ");
}

bool is_plain_uri(std::string_view uri) {
    return !uri.empty() && std::ranges::all_of(uri, [](char c) {
        // Where char is signed, bytes from 0x80 up would be negative, so they are compared as
        // unsigned. Blanks, control characters and anything outside ASCII fail.
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7f;
    });
}

void add_addresses(blob_buf& out, std::string_view name, const std::vector<ip_address>& addresses) {
    const auto array = blobmsg_array(out, name);
    // Elements of an array carry no name, hence the empty first argument.
    for (const ip_address& address : addresses)
        blobmsg_add_string(out, {}, address.to_string());
}

void add_names(blob_buf& out, std::string_view name, byte_view wire) {
    blobmsg_add_strings(out, name, names_in(wire));
}

// Writes one table per rule, repeating the relay or default mapping rule in each. Only the first
// of those is shown, whereas s46_text lists them all. With no rules the array is still there, but
// empty.
void add_s46(blob_buf& out, std::string_view name, s46_kind kind, byte_view options) {
    const s46_container container = parse_s46(kind, options);
    const auto array = blobmsg_array(out, name);
    for (const s46_rule& rule : container.rules) {
        const auto table = blobmsg_table(out);
        blobmsg_add_string(out, "ipv4prefix", rule.ipv4_prefix.to_string());
        blobmsg_add_string(out, "ipv6prefix", rule.ipv6_prefix.to_string());
        blobmsg_add_string(out, "type", kind_name(kind));
        blobmsg_add_u32(out, "prefix4len", rule.prefix4_length);
        blobmsg_add_u32(out, "prefix6len", rule.prefix6_length);
        // A lw4o6 binding has neither flags nor an EA length; parse_s46 leaves them unset for that
        // kind.
        if (kind != s46_kind::lw4o6) {
            blobmsg_add_u32(out, "fmr", rule.flags);
            blobmsg_add_u32(out, "ealen", rule.ea_length);
        }
        // MAP-T reaches the outside through a default mapping rule, the other two kinds through a
        // border relay, so a table has at most one of them.
        if (kind == s46_kind::map_t && !container.default_mapping_rules.empty()) {
            blobmsg_add_string(out, "dmr", container.default_mapping_rules.front().address.to_string());
            blobmsg_add_u32(out, "dmrprefix6len", container.default_mapping_rules.front().length);
        } else if (kind != s46_kind::map_t && !container.border_relays.empty()) {
            blobmsg_add_string(out, "br", container.border_relays.front().to_string());
        }
        if (rule.ports) {
            blobmsg_add_u32(out, "offset", rule.ports->offset);
            blobmsg_add_u32(out, "psidlen", rule.ports->psid_length);
            blobmsg_add_u32(out, "psid", rule.ports->psid);
        }
    }
}

void add_entry_fields(blob_buf& out, const client_entry& entry) {
    blobmsg_add_string(out, "target", entry.target.to_string());
    blobmsg_add_u32(out, "length", entry.length);
    blobmsg_add_u32(out, "valid", entry.valid);
    blobmsg_add_u32(out, "preferred", entry.preferred);
    blobmsg_add_u32(out, "t1", entry.t1);
    blobmsg_add_u32(out, "t2", entry.t2);
}

// Selects the fields that add_entries writes, and whether expired entries are kept.
enum class entry_kind : uint8_t { host, route, address, prefix };

void add_entries(blob_buf& out, std::string_view name, const entry_list& list, entry_kind kind) {
    const auto array = blobmsg_array(out, name);
    for (const client_entry& entry : list) {
        // Expired prefixes are still reported, with valid 0, so that a reader can withdraw them.
        // Expired routes are left out here, although the script's RA_ROUTES includes them.
        if (entry.valid == 0 && kind != entry_kind::prefix)
            continue;
        const auto table = blobmsg_table(out);
        switch (kind) {
        case entry_kind::host:
            blobmsg_add_string(out, "target", entry.target.to_string());
            break;
        case entry_kind::route:
            blobmsg_add_string(out, "target", entry.target.to_string());
            blobmsg_add_u32(out, "length", entry.length);
            if (!entry.router.is_unspecified())
                blobmsg_add_string(out, "router", entry.router.to_string());
            blobmsg_add_u32(out, "valid", entry.valid);
            blobmsg_add_u32(out, "priority", static_cast<uint32_t>(entry.priority));
            break;
        case entry_kind::address:
            add_entry_fields(out, entry);
            break;
        case entry_kind::prefix:
            add_entry_fields(out, entry);
            if (entry.iaid != 1)
                blobmsg_add_u32(out, "iaid", entry.iaid);
            // As in prefix_entry, the router field is the excluded prefix here.
            if (entry.exclusion_length != 0) {
                blobmsg_add_string(out, "excluded", entry.router.to_string());
                blobmsg_add_u32(out, "excluded_length", entry.exclusion_length);
            }
            break;
        }
    }
}

// What a rule and a binding end with alike: the IPv6 prefix, then the port parameters.
bool read_ipv6_side(byte_reader& in, s46_rule& rule) {
    rule.prefix6_length = in.u8();
    // The callers read their leading fields without a check, so this test also covers an option
    // that ended before the prefix length.
    if (!in.ok() || rule.prefix6_length > 128)
        return false;
    const auto prefix = read_prefix(in, rule.prefix6_length);
    if (!prefix)
        return false;
    rule.ipv6_prefix = *prefix;
    // Whatever follows the prefix is a list of nested options. A rule without port parameters is
    // still valid, so their absence does not fail the read.
    rule.ports = port_parameters(in.rest());
    return true;
}

} // namespace

// Collects what can be read from a container's options and skips the rest, so one malformed option
// does not lose the others. Rules are taken only for MAP-E and MAP-T, bindings only for lw4o6.
s46_container parse_s46(s46_kind kind, byte_view options) {
    s46_container container;
    for (const dhcpv6_option& option : dhcpv6_options{options}) {
        if (option.code == dhcpv6_code::s46_border_relay && option.data.size() == ipv6_address_size) {
            byte_reader in{option.data};
            container.border_relays.push_back(read_ipv6_address(in));
        } else if (option.code == dhcpv6_code::s46_default_mapping_rule && !option.data.empty()) {
            byte_reader in{option.data};
            const uint8_t length = in.u8();
            // A prefix length beyond 128 drops this option alone and the loop goes on.
            if (length > 128)
                continue;
            if (const auto prefix = read_prefix(in, length))
                container.default_mapping_rules.push_back({*prefix, length});
        } else if (option.code == dhcpv6_code::s46_rule && kind != s46_kind::lw4o6) {
            // The fixed part is three single bytes and a 4-byte IPv4 prefix, then the IPv6 length
            // and prefix. With a /40 that makes 3 + 4 + 1 + 5 = 13 bytes before the nested
            // options.
            byte_reader in{option.data};
            s46_rule rule{.kind = kind};
            rule.flags = in.u8();
            rule.ea_length = in.u8();
            rule.prefix4_length = in.u8();
            rule.ipv4_prefix = in.object<in_addr>();
            if (read_ipv6_side(in, rule))
                container.rules.push_back(rule);
        } else if (option.code == dhcpv6_code::s46_binding && kind == s46_kind::lw4o6) {
            byte_reader in{option.data};
            // A binding names one whole IPv4 address and sends no length for it, so 32 is filled
            // in.
            s46_rule rule{.kind = kind, .prefix4_length = 32};
            rule.ipv4_prefix = in.object<in_addr>();
            if (read_ipv6_side(in, rule))
                container.rules.push_back(rule);
        }
    }
    return container;
}

// Rules are separated by a blank and each field ends in a comma, the last one included. Relays and
// default mapping rules are written once per rule, so a container without rules gives an empty
// text even if it has relays.
std::string s46_text(const s46_container& container) {
    std::string text;
    for (const s46_rule& rule : container.rules) {
        if (rule.kind == s46_kind::lw4o6) {
            append_printf(text, "type=%s,prefix4len=32,prefix6len=%d,ipv4prefix=%s,ipv6prefix=%s,",
                          kind_name(rule.kind).data(), rule.prefix6_length, rule.ipv4_prefix.to_string().c_str(),
                          rule.ipv6_prefix.to_string().c_str());
        } else {
            // Only the lowest flag bit is looked at, and "fmr" appears as a bare word without a
            // value.
            if ((rule.flags & 1) != 0)
                text += "fmr,";
            append_printf(text, "type=%s,ealen=%d,prefix4len=%d,prefix6len=%d,ipv4prefix=%s,ipv6prefix=%s,",
                          kind_name(rule.kind).data(), rule.ea_length, rule.prefix4_length, rule.prefix6_length,
                          rule.ipv4_prefix.to_string().c_str(), rule.ipv6_prefix.to_string().c_str());
        }
        if (rule.ports)
            append_printf(text, "offset=%d,psidlen=%d,psid=%d,", rule.ports->offset, rule.ports->psid_length,
                          rule.ports->psid);
        if (rule.kind == s46_kind::map_t) {
            for (const ip_prefix& dmr : container.default_mapping_rules)
                append_printf(text, "dmr=%s/%d,", dmr.address.to_string().c_str(), dmr.length);
        } else {
            for (const ip_address& relay : container.border_relays)
                append_printf(text, "br=%s,", relay.to_string().c_str());
        }
        text += ' ';
    }
    return text;
}

// Decodes names that stand one after another in DNS wire format. The result may be shorter than
// the input suggests, or empty.
std::vector<std::string> names_in(byte_view wire) {
    std::vector<std::string> names;
    byte_reader in{wire};
    while (!in.empty()) {
        auto name = read_dns_name(in);
        // After a malformed name the start of the next one is unknown, so reading ends and the
        // names found so far are kept.
        if (!name)
            break;
        // A name that decodes but is not plain is dropped alone; the reader has already moved past
        // it.
        if (is_plain_name(*name))
            names.push_back(std::move(*name));
    }
    return names;
}

// The address from DHCPv6 wins over the one from router advertisements, and a difference is logged
// each time a report is made. The check comes after the choice, so an unusable DHCPv6 address
// gives nothing and does not fall back to the other.
std::optional<std::string> captive_portal(const client_state& state) {
    const std::string& from_dhcpv6 = state.portal_dhcpv6;
    const std::string& from_routers = state.portal_ra;
    if (!from_dhcpv6.empty() && !from_routers.empty() && from_dhcpv6 != from_routers)
        ulog(LOG_ERR, "%s received via different vectors differ: preferring URI from DHCPv6\n", "CAPTIVE_PORTAL_URI");
    const std::string& chosen = from_dhcpv6.empty() ? from_routers : from_dhcpv6;
    if (!is_plain_uri(chosen))
        return std::nullopt;
    return chosen;
}

std::vector<std::string> script_environment(const report_view& view) {
    const client_state& state = view.state;
    std::vector<std::string> environment;
    // Captures the list by reference, so the entries stand in the order of the calls below.
    const auto set = [&](std::string_view name, std::string_view value) {
        environment.push_back(concat(name, "=", value));
    };
    set("SERVER", state.server_address ? state.server_address->to_string() : std::string{});
    set("RDNSS", join_addresses(state.dns));
    set("SNTP_IP", join_addresses(state.sntp));
    set("NTP_IP", join_addresses(state.ntp));
    set("NTP_FQDN", join(names_in(state.ntp_names), " "));
    set("SIP_IP", join_addresses(state.sip));
    set("DOMAINS", join(names_in(state.search), " "));
    set("SIP_DOMAIN", join(names_in(state.sip_names), " "));
    set("AFTR", join(names_in(state.aftr_name), " "));
    // The three softwire variables are left out when their option is missing, unlike the address
    // and name lists above, which are set to an empty value.
    if (!state.s46_mape.empty())
        set("MAPE", s46_text(parse_s46(s46_kind::map_e, state.s46_mape)));
    if (!state.s46_mapt.empty())
        set("MAPT", s46_text(parse_s46(s46_kind::map_t, state.s46_mapt)));
    if (!state.s46_lw.empty())
        set("LW4O6", s46_text(parse_s46(s46_kind::lw4o6, state.s46_lw)));
    if (const auto portal = captive_portal(state))
        set("CAPTIVE_PORTAL_URI", *portal);
    // The code is in decimal and the data in hex, so option 250 with bytes 01 02 appears under the
    // name OPTION_250.
    for (const raw_option& option : state.custom_options)
        set(strprintf("OPTION_%u", option.code), to_hex(option.data));
    // Without a binding these two variables are absent, which a script can tell apart from a
    // binding with empty lists. Expired prefixes are kept and expired addresses dropped.
    if (view.bound) {
        set("PREFIXES", entry_list_text(state.ia_pd, true, prefix_entry));
        set("ADDRESSES", entry_list_text(state.ia_na, false, address_entry));
    }
    set("RA_ADDRESSES", entry_list_text(state.ra_prefixes, false, address_entry));
    set("RA_ROUTES", entry_list_text(state.ra_routes, true, route_entry));
    set("RA_DNS", entry_list_text(state.ra_dns, false, [](const client_entry& e) { return e.target.to_string(); }));
    set("RA_DOMAINS", entry_list_text(state.ra_search, false, [](const client_entry& e) { return e.aux; }));
    set("RA_HOPLIMIT", std::to_string(state.ra_hop_limit));
    set("RA_MTU", std::to_string(state.ra_mtu));
    set("RA_REACHABLE", std::to_string(state.ra_reachable));
    set("RA_RETRANSMIT", std::to_string(state.ra_retransmit));
    set("PASSTHRU", to_hex(state.passthru));
    return environment;
}

// Adds its fields straight to the caller's blob, using mostly the names of the script variables
// plus DHCPV6_STATE. Lists become arrays instead of joined text.
void add_state_blob(blob_buf& out, const report_view& view) {
    const client_state& state = view.state;
    blobmsg_add_string(out, "DHCPV6_STATE", view.phase);
    {
        // The array lasts as long as this variable, so the inner block closes it before RDNSS is
        // added. Without a server address it stays empty.
        const auto server = blobmsg_array(out, "SERVER");
        if (state.server_address)
            blobmsg_add_string(out, {}, state.server_address->to_string());
    }
    add_addresses(out, "RDNSS", state.dns);
    add_addresses(out, "SNTP_IP", state.sntp);
    add_addresses(out, "NTP_IP", state.ntp);
    add_names(out, "NTP_FQDN", state.ntp_names);
    add_addresses(out, "SIP_IP", state.sip);
    add_names(out, "DOMAINS", state.search);
    add_names(out, "SIP_DOMAIN", state.sip_names);
    add_names(out, "AFTR", state.aftr_name);
    // Called even when the option is missing, so the bus shows an empty array where the script has
    // no variable.
    add_s46(out, "MAPE", s46_kind::map_e, state.s46_mape);
    add_s46(out, "MAPT", s46_kind::map_t, state.s46_mapt);
    add_s46(out, "LW4O6", s46_kind::lw4o6, state.s46_lw);
    if (const auto portal = captive_portal(state))
        blobmsg_add_string(out, "CAPTIVE_PORTAL_URI", *portal);
    for (const raw_option& option : state.custom_options)
        blobmsg_add_string(out, strprintf("OPTION_%u", option.code), to_hex(option.data));
    if (view.bound) {
        add_entries(out, "PREFIXES", state.ia_pd, entry_kind::prefix);
        add_entries(out, "ADDRESSES", state.ia_na, entry_kind::address);
    }
    add_entries(out, "RA_ADDRESSES", state.ra_prefixes, entry_kind::address);
    add_entries(out, "RA_ROUTES", state.ra_routes, entry_kind::route);
    add_entries(out, "RA_DNS", state.ra_dns, entry_kind::host);
    // The domain is in the aux field of each entry, and expired entries are left out as in the
    // script's list.
    blobmsg_add_strings(out, "RA_DOMAINS", [&] {
        std::vector<std::string> domains;
        for (const client_entry& entry : state.ra_search)
            if (entry.valid != 0)
                domains.push_back(entry.aux);
        return domains;
    }());
    blobmsg_add_u32(out, "RA_HOPLIMIT", static_cast<uint32_t>(state.ra_hop_limit));
    blobmsg_add_u32(out, "RA_MTU", static_cast<uint32_t>(state.ra_mtu));
    blobmsg_add_u32(out, "RA_REACHABLE", static_cast<uint32_t>(state.ra_reachable));
    blobmsg_add_u32(out, "RA_RETRANSMIT", static_cast<uint32_t>(state.ra_retransmit));
    blobmsg_add_string(out, "PASSTHRU", to_hex(state.passthru));
}

} // namespace vx::dhcpv6c
