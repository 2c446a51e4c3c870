/*
 * Turns the configuration of an interface into `interface_options`. One table ties the name of
 * each option to the field that it fills, with a converter where the text needs more than a plain
 * read. Both the exported schema and the parser come from that table, so one row is enough to add
 * an option to both. Values that a converter turns down yield nothing, and just the interface
 * identifier gets a warning that names the interface.
 */
#include "netmgr/interface/options.h"

#include "netmgr/ip/prefix_layout.h"
#include "netmgr/kernel/names.h"
#include "netmgr/log.h"
#include "netmgr/options.h"

namespace vx::netmgr {
namespace {

std::optional<uint32_t> routing_table(blob_attr value) {
    const zstring_view name = blobmsg_get_string(value);
    const auto table = system_resolve_rt_table(name);
    if (!table)
        ZUVIDI_TRACE(INTERFACE, "Failed to resolve routing table: %s", name.c_str());
    // Table 0 counts as not set. A failed lookup also differs from 0, and so passes through as the
    // empty optional it is.
    return table != 0U ? table : std::nullopt;
}

// Read in base 16 even without a prefix: "10" gives 16.
std::optional<uint64_t> hexadecimal(blob_attr value) {
    return parse_number<uint64_t>(blobmsg_get_string(value), 16);
}

// Takes the two keywords or an IPv6 address in which only the host part is set.
std::optional<interface_id> identifier(blob_attr value) {
    const std::string_view text = blobmsg_get_string(value);
    if (text == "random")
        return interface_id{.from = interface_id::source::random};
    if (text == "eui64")
        return interface_id{.from = interface_id::source::eui64};

    const auto address = ip_address::parse(text, AF_INET6);
    // The bits before `subnet_length` must be zero, since they come from the assigned range: "::1"
    // is accepted, "1::1" is not.
    if (!address || !address->masked(subnet_length).is_unspecified())
        return std::nullopt;
    return interface_id{.fixed = *address};
}

// Where two rows fill one field, the first has the older name, and the second wins.
constexpr option_table interface_table{std::array{
    option<&interface_options::device>("ifname"),
    option<&interface_options::device>("device"),
    option<&interface_options::proto>("proto"),
    option<&interface_options::autostart>("auto"),
    option<&interface_options::zone>("zone"),
    option<&interface_options::jail>("jail"),
    option<&interface_options::jail_device>("jail_ifname"),
    option<&interface_options::jail_device>("jail_device"),
    option<&interface_options::host_device>("host_device"),
    option<&interface_options::defaultroute>("defaultroute"),
    option<&interface_options::peerdns>("peerdns"),
    option<&interface_options::dns>("dns"),
    option<&interface_options::dns_search>("dns_search"),
    option<&interface_options::dns_metric>("dns_metric"),
    option<&interface_options::renew>("renew"),
    option<&interface_options::metric>("metric"),
    option<&interface_options::parent>("interface"),
    option<&interface_options::ip6assign>("ip6assign"),
    option<&interface_options::ip6hint, hexadecimal>("ip6hint", BLOBMSG_TYPE_STRING),
    option<&interface_options::ip4table, routing_table>("ip4table", BLOBMSG_TYPE_STRING),
    option<&interface_options::ip6table, routing_table>("ip6table", BLOBMSG_TYPE_STRING),
    option<&interface_options::ip6class>("ip6class"),
    option<&interface_options::delegate>("delegate"),
    option<&interface_options::ip6ifaceid, identifier>("ip6ifaceid", BLOBMSG_TYPE_STRING),
    option<&interface_options::force_link>("force_link"),
    option<&interface_options::ip6weight>("ip6weight"),
    option<&interface_options::tags>("tags"),
}};

} // namespace

// The header's extern declaration has to be seen first. Without it, a constexpr variable at
// namespace scope would be local to this file, and other users of the schema would not link.
constexpr uci_param_schema interface_schema{interface_table.policy};

interface_options parse_interface_options(const std::string& name, blob_attr table) {
    // The converter is run here once more for the sake of the message, as it does not know the
    // interface's name itself. The identifier 1 that the message speaks of is the default in
    // `interface_id`.
    if (const blob_attr id = blobmsg_find(table, "ip6ifaceid", BLOBMSG_TYPE_STRING); id && !identifier(id)) {
        zuvidi_log_message(L_WARNING,
                           "Failed to parse ip6ifaceid for interface '%s', \t\t\t\t\t\t\tfalling back to iface id 1.\n",
                           name.c_str());
    }
    return interface_table.parse(table);
}

} // namespace vx::netmgr
