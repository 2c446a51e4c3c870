/*
 * Turns a protocol's addressing options into entries of an ip_record. parse_addressing first
 * builds one default entry for IPv4 and one for IPv6, then gives each element of the address lists
 * its own copy to fill in, and goes on to the delegated prefixes and the gateways. Entries added
 * before a bad value stay in the record, so an error can come with a partly filled one. The route
 * and neighbour lists work differently: an element that gives no entry is passed over and the rest
 * are still added.
 */
#include "netmgr/ip/addressing.h"

#include "netmgr/ip/parse.h"
#include "netmgr/log.h"
#include "netmgr/options.h"

namespace vx::netmgr {
namespace {

constexpr size_t max_prefix_text = 127;
constexpr uint8_t max_delegated_length = 64;

// The lists stay blobs because the form of their elements is known only later: from_update decides
// between tables and strings.
struct addressing_options {
    owned_blob ipaddr, ip6addr, ip6prefix;
    std::optional<std::string> netmask, broadcast, ptpaddr, gateway, ip6gw;
    bool ip6deprecated = false;
};

// A row added here needs its type at the same position in addressing_types. That array takes its
// size from this table, so a type forgotten at its end still compiles and leaves an empty one.
constexpr option_table addressing_table{std::array{
    option<&addressing_options::ipaddr>("ipaddr"),
    option<&addressing_options::ip6addr>("ip6addr"),
    option<&addressing_options::netmask>("netmask"),
    option<&addressing_options::broadcast>("broadcast"),
    option<&addressing_options::ptpaddr>("ptpaddr"),
    option<&addressing_options::gateway>("gateway"),
    option<&addressing_options::ip6gw>("ip6gw"),
    option<&addressing_options::ip6prefix>("ip6prefix"),
    option<&addressing_options::ip6deprecated>("ip6deprecated"),
}};

// The validation types of these options, in their order.
constexpr std::array<std::string_view, addressing_table.rows.size()> addressing_types{
    "ip4addr", "ip6addr", "netmask", "ipaddr", "ip4addr", "ip4addr", "ip6addr", "ip6addr", "",
};

struct address_options {
    std::string ipaddr, prefix_class;
    std::optional<std::string> mask, broadcast, ptp;
    std::optional<uint32_t> preferred, valid;
    bool offlink = false;
};

constexpr option_table address_table{std::array{
    option<&address_options::ipaddr>("ipaddr"),
    option<&address_options::mask>("mask"),
    option<&address_options::broadcast>("broadcast"),
    option<&address_options::ptp>("ptp"),
    option<&address_options::preferred>("preferred"),
    option<&address_options::valid>("valid"),
    option<&address_options::offlink>("offlink"),
    option<&address_options::prefix_class>("class"),
}};

// These two leave the field as it is when the option is not given.
bool read_ipv4(ip_address& field, const std::optional<std::string>& text) {
    // An absent option stands for the field's own value and so counts as success. Text that does
    // not parse keeps the field too, but gives false.
    const auto address = text ? ip_address::parse(*text, AF_INET) : field;
    field = address.value_or(field);
    return address.has_value();
}

bool read_length(ip_prefix& prefix, const std::optional<std::string>& text) {
    // The family comes from the prefix's own address, so the caller must have set one of the right
    // family, as the defaults in parse_addressing do.
    const auto length = text ? parse_netmask(*text, prefix.address.family()) : prefix.length;
    prefix.length = length.value_or(prefix.length);
    return length.has_value();
}

bool read_lifetime(lifetime& life, const address_options& given, moment now) {
    // Without "preferred" the default stays, which ip6deprecated may have set to moment 0.
    if (given.preferred)
        life.preferred_until = expiry_after(given.preferred, now);
    // A lone "preferred" limits both: 600 ends both lives at now + 600. With neither given, the
    // address stays valid for ever.
    life.valid_until = expiry_after(given.valid ? given.valid : given.preferred, now);
    // Preferred 600 with valid 300 is refused. The infinite lifetime is the largest uint32_t, so
    // as "valid" it passes beside any "preferred".
    return !given.valid || !given.preferred || *given.valid >= *given.preferred;
}

// `address` comes with the family and the defaults.
std::optional<address_entry> parse_address_table(blob_attr element, address_entry address, moment now) {
    if (blobmsg_type_of(element) != BLOBMSG_TYPE_TABLE)
        return std::nullopt;
    const address_options given = address_table.parse(element);
    const auto parsed = ip_address::parse(given.ipaddr, address.prefix.address.family());
    if (!parsed || !read_length(address.prefix, given.mask))
        return std::nullopt;

    address.prefix.address = *parsed;
    address.offlink = given.offlink;
    address.prefix_class = given.prefix_class;
    // Only the options of the address's own family are read: lifetimes given for an IPv4 address,
    // or a broadcast for an IPv6 one, are ignored and cannot make it fail.
    const bool sound = parsed->is_v4()
                           ? read_ipv4(address.broadcast, given.broadcast) && read_ipv4(address.peer, given.ptp)
                           : read_lifetime(address.life, given, now);
    return sound ? std::optional{address} : std::nullopt;
}

std::optional<address_entry> parse_address_string(blob_attr element, address_entry address) {
    // A length in the text wins over the default: with a netmask of 24, an address alone gets 24,
    // while one ending in "/16" keeps 16.
    const auto prefix =
        parse_prefix(blobmsg_get_string(element), address.prefix.address.family(), address.prefix.length);
    if (blobmsg_type_of(element) != BLOBMSG_TYPE_STRING || !prefix)
        return std::nullopt;
    address.prefix = *prefix;
    return address;
}

bool add_addresses(ip_record& record, blob_attr list, const address_entry& defaults, const addressing_source& source) {
    for (const blob_attr element : blobmsg_children(list)) {
        // Both parsers take the defaults by value, so a mask or lifetime of one element does not
        // carry over to the next.
        auto address = source.from_update ? parse_address_table(element, defaults, source.now)
                                          : parse_address_string(element, defaults);
        if (!address)
            return false;
        record.add(std::move(*address));
    }
    return true;
}

bool add_prefixes(ip_record& record, blob_attr list, const addressing_source& source) {
    // Collected first and added only when the whole list has parsed, so one bad prefix keeps out
    // all of them.
    std::vector<prefix_entry> prefixes;
    for (const blob_attr element : blobmsg_children(list)) {
        auto prefix = parse_delegated_prefix(blobmsg_get_string(element), source.now);
        if (blobmsg_type_of(element) != BLOBMSG_TYPE_STRING || !prefix)
            return false;
        if (prefix->prefix_class.empty())
            prefix->prefix_class = source.interface;
        prefixes.push_back(std::move(*prefix));
    }
    for (prefix_entry& prefix : prefixes)
        record.add(std::move(prefix));
    return true;
}

// A gateway counts only beside addresses of its family.
bool add_gateway(ip_record& record, const std::optional<std::string>& text, blob_attr addresses, int family) {
    // The text is not parsed in this case, so even a malformed gateway gives no error when there
    // are no addresses.
    if (!text || blobmsg_children(addresses).empty())
        return true;
    const auto gateway = ip_address::parse(*text, family);
    // Length 0 on the unspecified address matches every destination, which makes this the default
    // route.
    if (gateway)
        record.add(route_entry{.target = {ip_address::any(family), 0}, .gateway = *gateway});
    return gateway.has_value();
}

} // namespace

// The extern declaration in the header gives this external linkage; a constexpr object is
// otherwise local to its file.
constexpr uci_param_schema addressing_schema{.params = addressing_table.policy, .validate = addressing_types};

std::expected<void, std::string_view> parse_addressing(ip_record& record, blob_attr table,
                                                       const addressing_source& source) {
    const addressing_options given = addressing_table.parse(table);
    address_entry ipv4{.prefix = {ip_address::any(AF_INET), host_length(AF_INET)}, .external = source.external};
    address_entry ipv6{.prefix = {ip_address::any(AF_INET6), host_length(AF_INET6)}, .external = source.external};
    // Moment 0 leaves seconds_left at 0, so the address is deprecated from the start, yet it stays
    // valid because valid_until is not touched.
    if (given.ip6deprecated)
        ipv6.life.preferred_until = moment{0};

    // The shared values are checked before anything is added, so these three errors leave the
    // record as it was.
    if (!read_length(ipv4.prefix, given.netmask))
        return std::unexpected{"INVALID_NETMASK"};
    if (!read_ipv4(ipv4.broadcast, given.broadcast))
        return std::unexpected{"INVALID_BROADCAST"};
    if (!read_ipv4(ipv4.peer, given.ptpaddr))
        return std::unexpected{"INVALID_PTPADDR"};
    // A bad delegated prefix is reported with the same code as a bad address.
    if (!add_addresses(record, given.ipaddr, ipv4, source) || !add_addresses(record, given.ip6addr, ipv6, source) ||
        !add_prefixes(record, given.ip6prefix, source))
        return std::unexpected{"INVALID_ADDRESS"};
    if (!add_gateway(record, given.gateway, given.ipaddr, AF_INET) ||
        !add_gateway(record, given.ip6gw, given.ip6addr, AF_INET6))
        return std::unexpected{"INVALID_GATEWAY"};
    return {};
}

std::optional<prefix_entry> parse_delegated_prefix(std::string_view text, moment now) {
    const auto fields = split(text, ',');
    // The default length 0 marks text without a "/length", which the lower bound of 1 then
    // refuses.
    const auto prefix = parse_prefix(fields[0], AF_INET6, 0);
    if (text.size() > max_prefix_text || !prefix || prefix->length < 1 || prefix->length > max_delegated_length)
        return std::nullopt;

    // A field that is missing or is no number gives no expiry. In "prefix/56,1800,3600" the
    // preferred life ends at now + 1800 and the valid one at now + 3600.
    const auto expiry_in = [&](size_t field) {
        return expiry_after(field < fields.size() ? parse_number<uint32_t>(fields[field]) : std::nullopt, now);
    };
    prefix_entry entry{.prefix = prefix->network(), .life = {expiry_in(1), expiry_in(2)}};

    // Fields without a value, such as the DHCPv6 client's renewal times, are not for us.
    for (const std::string_view field : fields) {
        // Goes over the prefix and the numbers too, which have no "=" and drop out. Unknown keys
        // are ignored, and a repeated "class" takes its last value.
        const auto [key, value] = split_once(field, '=');
        if (!value || value->empty())
            continue;
        if (key == "class") {
            entry.prefix_class = *value;
        } else if (key == "excluded") {
            // An address alone would parse as well, hence the separate test for "/". A bad
            // exclusion rejects the whole prefix rather than delegating it without the exclusion.
            entry.excluded = ip_prefix::parse(*value, AF_INET6);
            if (!entry.excluded || !value->contains('/'))
                return std::nullopt;
        }
    }
    return entry;
}

// Only the entry is taken from what parse_route gives, so an interface named in the element has no
// effect here.
void parse_route_list(ip_record& record, blob_attr list, int family, moment now) {
    for (const blob_attr element : blobmsg_children(list)) {
        if (blobmsg_type_of(element) != BLOBMSG_TYPE_TABLE)
            ZUVIDI_TRACE(INTERFACE, "Ignore wrong route type: %d", blobmsg_type_of(element));
        else if (const auto route = parse_route(element, family, now))
            record.add(route->entry);
    }
}

// As with routes, an interface named in the element is dropped. Neighbours are parsed without a
// lifetime, so no moment is needed.
void parse_neighbor_list(ip_record& record, blob_attr list, int family) {
    for (const blob_attr element : blobmsg_children(list)) {
        if (blobmsg_type_of(element) != BLOBMSG_TYPE_TABLE)
            ZUVIDI_TRACE(INTERFACE, "Ignore wrong neighbor type: %d", blobmsg_type_of(element));
        else if (const auto neighbor = parse_neighbor(element, family))
            record.add(neighbor->entry);
    }
}

} // namespace vx::netmgr
