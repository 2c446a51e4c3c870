/*
 * Turns one table at a time into a route, a neighbour or a policy rule. An option_table first
 * reads the raw options into a plain struct, then convert moves each text option into its typed
 * field. The conversions are chained with &&, so the first failure ends the work, and the
 * half-filled entry is dropped instead of being returned. parse_netmask and parse_prefix also
 * serve the addressing options, where the default length comes from a shared netmask.
 */
#include "netmgr/ip/parse.h"

#include "netmgr/kernel/names.h"
#include "netmgr/log.h"
#include "netmgr/options.h"

#include <netdb.h>

namespace vx::netmgr {
namespace {

using text_option = std::optional<std::string>;
using number_option = std::optional<uint32_t>;

// Most options stay text here because their conversion needs the address family or a lookup by
// name. The optionals keep "not given" apart from a given value, so that convert can leave the
// default in place.
struct route_options {
    text_option interface, target, netmask, gateway, table, source, type, proto;
    number_option metric, mtu, valid;
    bool onlink = false;
    bool disabled = false;
};

constexpr option_table route_table{std::array{
    option<&route_options::interface>("interface"),
    option<&route_options::target>("target"),
    option<&route_options::netmask>("netmask"),
    option<&route_options::gateway>("gateway"),
    option<&route_options::metric>("metric"),
    option<&route_options::mtu>("mtu"),
    option<&route_options::valid>("valid"),
    option<&route_options::table>("table"),
    option<&route_options::source>("source"),
    option<&route_options::onlink>("onlink"),
    option<&route_options::type>("type"),
    option<&route_options::proto>("proto"),
    option<&route_options::disabled>("disabled"),
}};

// ipaddr is a plain string, so convert has a text to parse even when the option is missing; mac is
// optional and may be left out.
struct neighbor_options {
    text_option interface, mac;
    std::string ipaddr;
    bool proxy = false;
    bool router = false;
};

constexpr option_table neighbor_table{std::array{
    option<&neighbor_options::interface>("interface"),
    option<&neighbor_options::ipaddr>("ipaddr"),
    option<&neighbor_options::mac>("mac"),
    option<&neighbor_options::proxy>("proxy"),
    option<&neighbor_options::router>("router"),
}};

// tos is wider than the 8 bits of the kernel's field so that check_tos can still see a value that
// is too large.
struct rule_options {
    std::string in, out;
    text_option src, dest, mark, lookup, action, uidrange, ipproto, sport, dport;
    number_option priority, goto_priority, suppress_prefixlength;
    uint32_t tos = 0;
    bool invert = false;
    bool disabled = false;
};

constexpr option_table rule_table{std::array{
    option<&rule_options::in>("in"),
    option<&rule_options::out>("out"),
    option<&rule_options::invert>("invert"),
    option<&rule_options::src>("src"),
    option<&rule_options::dest>("dest"),
    option<&rule_options::priority>("priority"),
    option<&rule_options::tos>("tos"),
    option<&rule_options::mark>("mark"),
    option<&rule_options::lookup>("lookup"),
    option<&rule_options::action>("action"),
    option<&rule_options::goto_priority>("goto"),
    option<&rule_options::suppress_prefixlength>("suppress_prefixlength"),
    option<&rule_options::uidrange>("uidrange"),
    option<&rule_options::ipproto>("ipproto"),
    option<&rule_options::sport>("sport"),
    option<&rule_options::dport>("dport"),
    option<&rule_options::disabled>("disabled"),
}};

// Converts an option that is given into its field. False, after a trace of the complaint, when it does not convert.
template <typename Field, typename Parser>
bool convert(Field& field, const text_option& text, Parser parse, const char* complaint) {
    // Success without calling the parser: the field keeps the default that the caller gave it.
    if (!text)
        return true;
    const auto value = parse(*text);
    if (value)
        field = *value;
    else
        ZUVIDI_TRACE(INTERFACE, "%s: %s", complaint, text->c_str());
    return value.has_value();
}

std::optional<uint32_t> parse_table(const std::string& name) {
    return system_resolve_rt_table(name);
}

std::optional<uint8_t> parse_route_protocol(const std::string& name) {
    return system_resolve_rt_proto(name);
}

std::optional<uint8_t> parse_ip_protocol(const std::string& name) {
    // Numbers come first, so "6" needs no lookup. What does not fit in 8 bits, or is no number, is
    // tried as a name such as "tcp".
    if (const auto number = parse_number<uint8_t>(name, any_base))
        return number;
    // The result lies in static storage that a later call may overwrite, so the number is copied
    // out at once.
    const protoent* known = getprotobyname(name.c_str());
    return known ? std::optional{static_cast<uint8_t>(known->p_proto)} : std::nullopt;
}

template <typename T>
std::optional<number_range<T>> parse_range(std::string_view text) {
    const auto [head, tail] = split_once(text, '-');
    const auto first = parse_number<T>(head);
    // A single number is a range of one: "80" gives 80 to 80, "80-90" gives 80 to 90. The type T
    // sets the limit, so 70000 is refused as a port but accepted as a UID.
    const auto last = parse_number<T>(tail.value_or(head));
    if (!first || !last)
        return std::nullopt;
    return number_range<T>{*first, *last};
}

// The value, and its mask.
std::optional<std::pair<uint32_t, number_option>> parse_mark(std::string_view text) {
    const auto [head, tail] = split_once(text, '/');
    const auto mark = parse_number<uint32_t>(head, any_base);
    const auto mask = tail ? parse_number<uint32_t>(*tail, any_base) : std::nullopt;
    // A mask that is given but malformed fails the whole mark instead of passing for an absent
    // one. "16/255" gives mark 16 with mask 255, and "16" gives the mark with no mask.
    if (!mark || (tail && !mask))
        return std::nullopt;
    return std::pair{*mark, mask};
}

bool check_tos(uint32_t tos) {
    if (tos > UINT8_MAX)
        ZUVIDI_TRACE(INTERFACE, "Invalid TOS value: %u", tos);
    return tos <= UINT8_MAX;
}

} // namespace

// The header declares these three schemas extern, which gives them external linkage in spite of
// constexpr.
constexpr uci_param_schema route_schema{route_table.policy};
constexpr uci_param_schema neighbor_schema{neighbor_table.policy};
constexpr uci_param_schema rule_schema{rule_table.policy};

std::optional<uint8_t> parse_netmask(std::string_view text, int family) {
    // Only IPv4 has dotted masks; for IPv6 such text goes on to the number parser.
    if (family == AF_INET && text.contains('.'))
        return ip_address::parse(text, AF_INET).and_then(netmask_length);
    const auto length = parse_number<uint8_t>(text);
    // An empty optional compares less than any value, so a failed parse passes this test and is
    // returned, still empty. A length of 33 is refused for IPv4 but accepted for IPv6.
    return length <= host_length(family) ? length : std::nullopt;
}

std::optional<ip_prefix> parse_prefix(std::string_view text, int family, uint8_t default_length) {
    auto prefix = ip_prefix::parse(text, family);
    // The parser accepts an address alone, so the text itself has to tell whether a length was
    // written.
    if (prefix && !text.contains('/'))
        prefix->length = default_length;
    return prefix;
}

std::optional<placed<route_entry>> parse_route(blob_attr table, int family, moment now) {
    const route_options given = route_table.parse(table);
    // An empty netmask counts as not given, and the target then defaults to a single host.
    const auto length =
        given.netmask.value_or("").empty() ? host_length(family) : parse_netmask(*given.netmask, family);
    if (given.disabled || !length)
        return std::nullopt;

    // The netmask only fills in for a target without a length: with netmask 24, a target ending in
    // "/16" keeps 16.
    const auto target = [&](std::string_view text) { return parse_prefix(text, family, *length); };
    const auto address = [&](std::string_view text) { return ip_address::parse(text, family); };
    const auto prefix = [&](std::string_view text) { return ip_prefix::parse(text, family); };

    route_entry route{
        .target = {ip_address::any(family), *length},
        .metric = given.metric,
        .mtu = given.mtu,
        .onlink = given.onlink,
        .valid_until = expiry_after(given.valid, now),
    };
    const bool sound = convert(route.target, given.target, target, "Failed to parse route target") &&
                       convert(route.gateway, given.gateway, address, "Failed to parse route gateway") &&
                       convert(route.source, given.source, prefix, "Failed to parse route source") &&
                       convert(route.table, given.table, parse_table, "Failed to resolve routing table") &&
                       convert(route.type, given.type, system_resolve_rt_type, "Failed to resolve routing type") &&
                       convert(route.protocol, given.proto, parse_route_protocol, "Failed to resolve proto type");
    if (!sound)
        return std::nullopt;

    // Has to follow the conversions, since converting the target overwrites the whole field.
    route.target = route.target.network();
    // The main table is stored as no table, so a route that names it equals one that names none.
    if (route.table == RT_TABLE_MAIN || route.table == RT_TABLE_UNSPEC)
        route.table.reset();
    return placed{route, given.interface};
}

std::optional<placed<neighbor_entry>> parse_neighbor(blob_attr table, int family) {
    const neighbor_options given = neighbor_table.parse(table);
    const auto address = [&](std::string_view text) { return ip_address::parse(text, family); };

    // The router flag belongs to IPv6 neighbour discovery, so for IPv4 it is dropped without a
    // complaint.
    neighbor_entry neighbor{.address = {}, .proxy = given.proxy, .router = given.router && family == AF_INET6};
    if (!convert(neighbor.address, given.ipaddr, address, "Failed to parse neighbor address") ||
        !convert(neighbor.mac, given.mac, mac_address::parse, "Failed to parse neighbor MAC address"))
        return std::nullopt;
    return placed{neighbor, given.interface};
}

std::optional<rule_entry> parse_rule(blob_attr table, int family) {
    const rule_options given = rule_table.parse(table);
    // Tested before the conversions, so the bad values of a disabled rule are not traced by them.
    if (given.disabled)
        return std::nullopt;

    // The cast cuts tos to 8 bits, turning 300 into 44, but check_tos looks at the uncut value
    // below and the rule is then dropped.
    kernel_rule rule{
        .family = family,
        .priority = given.priority,
        .invert = given.invert,
        .tos = static_cast<uint8_t>(given.tos),
        .goto_priority = given.goto_priority,
        .suppress_prefix_length = given.suppress_prefixlength,
    };
    const auto prefix = [&](std::string_view text) { return ip_prefix::parse(text, family); };
    // A tuple of references into the rule: when convert assigns the pair from parse_mark to it,
    // both fields are written at once. The rule must therefore stay where it is until the
    // conversions are done.
    auto mark = std::tie(rule.mark, rule.mark_mask);
    const bool sound =
        convert(rule.source, given.src, prefix, "Failed to parse rule source") &&
        convert(rule.destination, given.dest, prefix, "Failed to parse rule destination") && check_tos(given.tos) &&
        convert(mark, given.mark, parse_mark, "Failed to parse rule fwmark") &&
        convert(rule.table, given.lookup, parse_table, "Failed to parse rule lookup table") &&
        convert(rule.uids, given.uidrange, parse_range<uint32_t>, "Failed to parse UID range") &&
        convert(rule.action, given.action, system_resolve_rt_type, "Failed to parse rule action") &&
        convert(rule.ip_protocol, given.ipproto, parse_ip_protocol, "Failed to parse rule ip protocol") &&
        convert(rule.source_ports, given.sport, parse_range<uint16_t>, "Failed to parse sport range") &&
        convert(rule.destination_ports, given.dport, parse_range<uint16_t>, "Failed to parse dport range");
    if (!sound)
        return std::nullopt;
    // "in" and "out" go along as interface names, and the rule's own device fields are not filled
    // in here.
    return rule_entry{std::move(rule), given.in, given.out};
}

} // namespace vx::netmgr
