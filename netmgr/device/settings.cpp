/*
 * Converts between option tables in blob form and device_settings. A single table ties each option
 * to its field and, where the plain type is not enough, to a limit or a reader function. The
 * schema, the parser and the dump are all drawn from that table, so a new option needs an entry
 * there and a field to hold it. The readers return nothing for a value that they refuse.
 */
#include "netmgr/device/settings.h"

#include "netmgr/log.h"
#include "netmgr/options.h"

namespace vx::netmgr {
namespace {

// The smallest link MTUs of IPv4 and IPv6. Each bounds its own option, so 1000 will do for "mtu"
// but not for "mtu6".
constexpr uint32_t min_mtu = 68;
constexpr uint32_t min_ipv6_mtu = 1280;

std::optional<uint32_t> read_rpfilter(blob_attr value) {
    constexpr uint32_t strict = 1;
    constexpr uint32_t loose = 2;

    const zstring_view text = blobmsg_get_string(value);
    // The words stand for 1 and 2, and other text must be a number up to 2. Mode 0 has no word and
    // can only be given as "0"; "3" is refused.
    const auto mode = text == "strict" ? strict : text == "loose" ? loose : parse_number<uint32_t>(text, any_base);
    if (mode && *mode <= loose)
        return mode;
    ZUVIDI_TRACE(DEVICE, "Failed to resolve rpfilter: %s", text.c_str());
    return std::nullopt;
}

// A value that cannot be read counts as 0 and so fails the range test. With `latest` at 3, the
// versions 1 to 3 pass, and 0 and 4 do not.
std::optional<uint32_t> read_version(blob_attr value, int latest) {
    const int version = option_value<int>::read(value).value_or(0);
    if (version >= 1 && version <= latest)
        return version;
    ZUVIDI_TRACE(DEVICE, "Failed to resolve %s: %d", blobmsg_name(value).c_str(), version);
    return std::nullopt;
}

std::optional<uint32_t> read_igmp_version(blob_attr value) {
    return read_version(value, 3);
}

// MLD ends at version 2, so a 3 that is good for IGMP is refused here.
std::optional<uint32_t> read_mld_version(blob_attr value) {
    return read_version(value, 2);
}

std::optional<uint32_t> read_multicast_router(blob_attr value) {
    // Here 0 is a mode of its own, unlike in read_version, so the fallback passes the test below.
    const int mode = option_value<int>::read(value).value_or(0);
    if (mode >= 0 && mode <= 2)
        return mode;
    ZUVIDI_TRACE(DEVICE, "Invalid value: %d - (Use 0: never, 1: learn, 2: always)", mode);
    return std::nullopt;
}

// Unlike the VLANs of a hotplug port, these take no flags.
std::optional<std::vector<std::string>> read_vlan_ranges(blob_attr value) {
    std::vector<std::string> ranges = blobmsg_get_strings(value);
    // An entry with a flag is dropped whole, not stripped of it: "10", "20-29", "30:u" leaves "10"
    // and "20-29". If nothing is left, the result is an empty list and not a missing value.
    std::erase_if(ranges, [](const std::string& range) { return range.contains(':'); });
    return ranges;
}

using s = device_settings;

// Some names occur twice on purpose: "neighreachabletime" and "neighgcstaletime" each fill an IPv4
// and an IPv6 field, and shown_as() gives the two fields separate names.
constexpr option_table device_options{std::array{
    option<&s::conduit>("conduit"),
    option<&s::mtu, at_least<min_mtu>>("mtu"),
    option<&s::mtu6, at_least<min_ipv6_mtu>>("mtu6"),
    option<&s::macaddr>("macaddr"),
    option<&s::txqueuelen>("txqueuelen"),
    option<&s::ipv6>("ipv6"),
    option<&s::ip6segmentrouting>("ip6segmentrouting"),
    option<&s::promisc>("promisc"),
    option<&s::rpfilter, read_rpfilter>("rpfilter", BLOBMSG_TYPE_STRING),
    option<&s::acceptlocal>("acceptlocal"),
    option<&s::igmpversion, read_igmp_version>("igmpversion"),
    option<&s::mldversion, read_mld_version>("mldversion"),
    option<&s::neigh4reachabletime>("neighreachabletime").shown_as("neigh4reachabletime"),
    option<&s::neigh6reachabletime>("neighreachabletime").shown_as("neigh6reachabletime"),
    option<&s::neigh4gcstaletime>("neighgcstaletime").shown_as("neigh4gcstaletime"),
    option<&s::neigh6gcstaletime>("neighgcstaletime").shown_as("neigh6gcstaletime"),
    option<&s::neigh4locktime>("neighlocktime").shown_as("neigh4locktime"),
    option<&s::dadtransmits>("dadtransmits"),
    option<&s::multicast_to_unicast>("multicast_to_unicast"),
    option<&s::multicast_router, read_multicast_router>("multicast_router"),
    option<&s::multicast_fast_leave>("multicast_fast_leave"),
    option<&s::multicast>("multicast"),
    option<&s::learning>("learning"),
    option<&s::unicast_flood>("unicast_flood"),
    option<&s::sendredirects>("sendredirects"),
    option<&s::drop_v4_unicast_in_l2_multicast>("drop_v4_unicast_in_l2_multicast"),
    option<&s::drop_v6_unicast_in_l2_multicast>("drop_v6_unicast_in_l2_multicast"),
    option<&s::drop_gratuitous_arp>("drop_gratuitous_arp"),
    option<&s::drop_unsolicited_na>("drop_unsolicited_na"),
    option<&s::arp_accept>("arp_accept"),
    option<&s::auth>("auth"),
    option<&s::gro>("gro"),
    option<&s::eee>("eee"),
    option<&s::enabled>("enabled").hidden(),
    option<&s::isolate>("isolate").hidden(),
    option<&s::auth_vlan>("auth_vlan").hidden(),
    option<&s::vlan, read_vlan_ranges>("vlan").hidden(),
    option<&s::speed>("speed").hidden(),
    option<&s::duplex>("duplex").hidden(),
    option<&s::pause>("pause").hidden(),
    option<&s::asym_pause>("asym_pause").hidden(),
    option<&s::rxpause>("rxpause").hidden(),
    option<&s::txpause>("txpause").hidden(),
    option<&s::autoneg>("autoneg").hidden(),
    option<&s::tags>("tags").hidden(),
}};

} // namespace

// The extern declarations in the header give these two constants external linkage. Without them
// constexpr would keep both local to this file, and the device types that refer to them would not
// link.
constexpr uci_param_schema device_schema{device_options.policy};
constexpr const uci_param_schema* with_device_options[1] = {&device_schema};

// The settings are taken by value, so the caller's own copy stays as it was unless it is moved in.
device_settings parse_device_settings(blob_attr table, device_settings settings) {
    return device_options.parse(table, std::move(settings));
}

void dump_device_settings(const device_settings& settings, blob_buf& buf) {
    device_options.dump(settings, buf);
}

} // namespace vx::netmgr
