/*
 * Lays the options of one interface over its interface_settings. The caller hands in one slot per
 * option, indexed by the same enum as interface_policy, which gives each option its type on the
 * bus and its name in the log. An absent slot leaves most fields as they stand, so options from
 * the network manager can follow those of a configuration section. A bad value is logged or
 * quietly replaced, and the remaining options are still applied. Some fields depend on others, so
 * the order of the steps matters in places.
 */
#include "ipv6server/config/interface_settings.h"

#include "core/ipv6/dns_name.h"
#include "core/ipv6/neighbour_discovery.h"
#include "core/text.h"
#include "core/ulog.h"

#include <algorithm>

namespace vx::dorozo {
namespace {

constexpr uint32_t max_ra_interval = 65535;
// The two lower bounds fit together: three quarters of the smallest maximum, 4, is 3, which is
// just the smallest minimum.
constexpr uint32_t min_ra_maxinterval = 4;
constexpr uint32_t min_ra_mininterval = 3;
constexpr uint32_t max_reachable_time = 3600000;
constexpr uint32_t max_retrans_time = 60000;
constexpr uint32_t max_hop_limit = 255;
constexpr uint32_t min_mtu = 1280;
constexpr uint32_t max_mtu = 65535;
constexpr int32_t max_pd_min_len = 62;
constexpr int32_t min_hostid_length = 12;
constexpr int32_t max_hostid_length = 64;
constexpr size_t max_captive_portal_uri = 255;
constexpr int32_t min_ipv6_only_wait = 300;

// Logs a value that was dropped. The name is copied into a std::string because %s needs a
// terminating zero, which a string_view does not promise; the temporary lives until the call to
// ulog ends. The interface name is printed by its length for the same reason.
void invalid(enum interface_option option, const option_context& context) {
    ulog(LOG_ERR, "Invalid %s value configured for interface '%.*s'\n",
         std::string{interface_policy[option].name}.c_str(), static_cast<int>(context.interface.size()),
         context.interface.data());
}

// Logs the value now in force, not the one that was given. It is called after the cut, so the
// message shows what the daemon will use.
void clamped(enum interface_option option, const option_context& context, int64_t value) {
    ulog(LOG_WARNING, "Clamped invalid %s value configured for interface '%.*s' to %lld\n",
         std::string{interface_policy[option].name}.c_str(), static_cast<int>(context.interface.size()),
         context.interface.data(), static_cast<long long>(value));
}

// An unknown word is logged and leaves the mode that was set before, be it the default or one from
// an earlier call.
void apply_mode(dorozo_mode& mode, blob_attr value, enum interface_option option, const option_context& context) {
    if (!value)
        return;
    if (const auto parsed = config_parse_mode(blobmsg_get_string(value)))
        mode = *parsed;
    else
        ulog(LOG_ERR, "Invalid %s mode configured for interface '%.*s'\n",
             std::string{interface_policy[option].name}.c_str(), static_cast<int>(context.interface.size()),
             context.interface.data());
}

// A number that may not exceed `maximum`: the excess is cut off with a warning.
void apply_capped(uint32_t& field, blob_attr value, uint32_t maximum, enum interface_option option,
                  const option_context& context) {
    if (!value)
        return;
    // Read as a signed 64-bit number, so that a negative value is seen as such before it is
    // narrowed. With a maximum of 255, 300 becomes 255 and -1 becomes 0, both with a warning.
    const int64_t number = blobmsg_cast_s64(value);
    field = static_cast<uint32_t>(std::clamp<int64_t>(number, 0, maximum));
    if (number != field)
        clamped(option, context, field);
}

void apply_time(uint32_t& field, blob_attr value, enum interface_option option, const option_context& context) {
    if (!value)
        return;
    // A result of 0 stands for text that cannot be used, so a time of zero cannot be set this way:
    // the field keeps its earlier value.
    if (const uint32_t seconds = parse_leasetime(blobmsg_get_string(value)); seconds != 0)
        field = seconds;
    else
        invalid(option, context);
}

void apply_bool(bool& field, blob_attr value) {
    if (value)
        field = blobmsg_get_bool(value);
}

void apply_addresses(interface_settings& settings, blob_attr list, const option_context& context) {
    // A given list replaces both families at once. If it names only IPv4 servers, the IPv6 list
    // ends up empty, and the other way round.
    settings.dns.clear();
    settings.dns4.clear();
    for (const std::string& text : blobmsg_get_strings(list)) {
        const auto address = ip_address::parse(text);
        if (!address) {
            invalid(IFACE_ATTR_DNS, context);
            continue;
        }
        // The unspecified address is skipped without a message. A list that holds nothing else
        // therefore empties both lists and does not set dns_configured.
        if (address->is_unspecified())
            continue;
        if (address->is_v6()) {
            settings.dns.push_back(*address);
            // Set for IPv6 servers only; an IPv4 server in the list does not touch it.
            settings.dns_configured = true;
        } else {
            settings.dns4.push_back(*address);
        }
    }
}

void apply_domains(interface_settings& settings, blob_attr list, const option_context& context) {
    settings.search.clear();
    settings.first_domain.clear();
    for (std::string text : blobmsg_get_strings(list)) {
        // The final dot of a fully qualified name is dropped, so that first_domain is stored
        // without it. A lone dot becomes empty and is refused below.
        if (text.ends_with('.'))
            text.pop_back();
        const auto name = encode_dns_name(text);
        if (!name || text.empty()) {
            invalid(IFACE_ATTR_DOMAIN, context);
            continue;
        }
        // This is the first name that passed the check, not simply the first in the list: if the
        // first entry is refused, the second takes its place.
        if (settings.first_domain.empty())
            settings.first_domain = text;
        // The encoded names are joined back to back in one run of bytes. In DNS wire form each
        // name ends with its own zero label, which keeps them apart.
        settings.search.insert(settings.search.end(), name->begin(), name->end());
    }
}

void apply_ra_flags(interface_settings& settings, blob_attr list, const option_context& context) {
    // The flags are built anew from the list, so a list with only "none" clears them all.
    settings.ra_flags = 0;
    for (const std::string& word : blobmsg_get_strings(list)) {
        if (word == "managed-config") {
            settings.ra_flags |= ra_flag_managed;
        } else if (word == "other-config") {
            settings.ra_flags |= ra_flag_other;
        } else if (word == "home-agent") {
            settings.ra_flags |= ra_flag_home_agent;
        } else if (word != "none") {
            invalid(IFACE_ATTR_RA_FLAGS, context);
            // An unknown word ends the list, but flags already set stay. For "managed-config",
            // "bogus", "other-config" only the managed flag is set.
            break;
        }
    }
}

// The three values are settled in order, as each depends on the one before: the maximum interval
// first, then the minimum, which is bounded by it, then the lifetime, which may not be shorter
// than it. These cuts are made without a message.
void apply_interval_bounds(interface_settings& settings, std::span<const blob_attr> slots,
                           const option_context& context) {
    if (const blob_attr value = slots[IFACE_ATTR_RA_MAXINTERVAL])
        settings.ra_maxinterval =
            static_cast<uint32_t>(std::clamp<int64_t>(blobmsg_cast_s64(value), min_ra_maxinterval, max_ra_interval));
    if (const blob_attr value = slots[IFACE_ATTR_RA_MININTERVAL])
        settings.ra_mininterval =
            static_cast<uint32_t>(std::clamp<int64_t>(blobmsg_cast_s64(value), 0, max_ra_interval));
    // Also when only the maximum was given: the default minimum must stay below it.
    settings.ra_mininterval = std::max(settings.ra_mininterval, min_ra_mininterval);
    // The upper bound comes last and wins over the lower one. With a maximum of 200 and a given
    // minimum of 600, the result is 150. A maximum cut to 65535 keeps the product well within 32
    // bits.
    settings.ra_mininterval = std::min(settings.ra_mininterval, settings.ra_maxinterval * 3 / 4);

    if (const blob_attr value = slots[IFACE_ATTR_RA_LIFETIME])
        settings.ra_lifetime = static_cast<uint32_t>(std::clamp<int64_t>(blobmsg_cast_s64(value), 0, UINT32_MAX));
    // A lifetime of 0 is let through, since in a router advertisement it means that the router is
    // not a default router. Others are raised to at least the maximum interval, so that the route
    // does not run out between two advertisements: 100 with an interval of 600 becomes 600.
    if (settings.ra_lifetime != 0)
        settings.ra_lifetime = std::clamp(settings.ra_lifetime, settings.ra_maxinterval, max_ra_interval);
    (void)context;
}

void apply_mtu(interface_settings& settings, blob_attr value, const option_context& context) {
    // An interface MTU of 0 counts as unknown and gives no default. A nonzero ra_mtu is left
    // alone, so a second call without the option does not undo the first.
    if (!value) {
        // Data from the network manager rarely names an MTU: keep what the section said.
        if (context.if_mtu != 0 && settings.ra_mtu == 0) {
            // Loopback's 65536 is more than a configured MTU may be.
            settings.ra_mtu = std::min(context.if_mtu, max_mtu);
            ulog(LOG_INFO, "Defaulted %s value for interface '%.*s' to %u\n", "ra_mtu",
                 static_cast<int>(context.interface.size()), context.interface.data(), settings.ra_mtu);
        }
        return;
    }
    const int64_t number = blobmsg_cast_s64(value);
    int64_t mtu = std::clamp<int64_t>(number, min_mtu, max_mtu);
    // The link's own MTU is the last limit: 9000 on a link of 1500 becomes 1500, with a warning
    // because it differs from what was given.
    if (context.if_mtu != 0)
        mtu = std::min<int64_t>(mtu, context.if_mtu);
    settings.ra_mtu = static_cast<uint32_t>(mtu);
    if (mtu != number)
        clamped(IFACE_ATTR_RA_MTU, context, mtu);
}

} // namespace

// The position of an entry is its interface_option value, so the rows must stay in the order of
// the enum. A row out of place would make an option be read from another's slot and logged under a
// wrong name. A new option needs its row and its enumerator at the same position.
const blobmsg_policy_entry interface_policy[IFACE_ATTR_MAX] = {
    {"interface", BLOBMSG_TYPE_STRING},
    {"ifname", BLOBMSG_TYPE_STRING},
    {"networkid", BLOBMSG_TYPE_STRING},
    {"dynamicdhcp", BLOBMSG_TYPE_BOOL},
    {"leasetime", BLOBMSG_TYPE_STRING},
    {"start", BLOBMSG_TYPE_INT32},
    {"limit", BLOBMSG_TYPE_INT32},
    {"master", BLOBMSG_TYPE_BOOL},
    {"upstream", BLOBMSG_TYPE_ARRAY},
    {"ra", BLOBMSG_TYPE_STRING},
    {"dhcpv4", BLOBMSG_TYPE_STRING},
    {"dhcpv6", BLOBMSG_TYPE_STRING},
    {"ndp", BLOBMSG_TYPE_STRING},
    {"router", BLOBMSG_TYPE_ARRAY},
    {"dns", BLOBMSG_TYPE_ARRAY},
    {"dnr", BLOBMSG_TYPE_ARRAY},
    {"dns_service", BLOBMSG_TYPE_BOOL},
    {"domain", BLOBMSG_TYPE_ARRAY},
    {"dhcpv4_forcereconf", BLOBMSG_TYPE_BOOL},
    {"dhcpv6_raw", BLOBMSG_TYPE_STRING},
    {"dhcpv6_assignall", BLOBMSG_TYPE_BOOL},
    {"dhcpv6_pd_preferred", BLOBMSG_TYPE_BOOL},
    {"dhcpv6_pd", BLOBMSG_TYPE_BOOL},
    {"dhcpv6_pd_min_len", BLOBMSG_TYPE_INT32},
    {"dhcpv6_na", BLOBMSG_TYPE_BOOL},
    {"dhcpv6_hostidlength", BLOBMSG_TYPE_INT32},
    {"ra_default", BLOBMSG_TYPE_INT32},
    {"ra_flags", BLOBMSG_TYPE_ARRAY},
    {"ra_slaac", BLOBMSG_TYPE_BOOL},
    {"ra_offlink", BLOBMSG_TYPE_BOOL},
    {"ra_preference", BLOBMSG_TYPE_STRING},
    {"ra_advrouter", BLOBMSG_TYPE_BOOL},
    {"ra_mininterval", BLOBMSG_TYPE_INT32},
    {"ra_maxinterval", BLOBMSG_TYPE_INT32},
    {"ra_lifetime", BLOBMSG_TYPE_INT32},
    {"ra_reachabletime", BLOBMSG_TYPE_INT32},
    {"ra_retranstime", BLOBMSG_TYPE_INT32},
    {"ra_hoplimit", BLOBMSG_TYPE_INT32},
    {"ra_mtu", BLOBMSG_TYPE_INT32},
    {"ra_dns", BLOBMSG_TYPE_BOOL},
    {"ra_pref64", BLOBMSG_TYPE_STRING},
    {"ndproxy_routing", BLOBMSG_TYPE_BOOL},
    {"ndproxy_slave", BLOBMSG_TYPE_BOOL},
    {"ndp_from_link_local", BLOBMSG_TYPE_BOOL},
    {"prefix_filter", BLOBMSG_TYPE_STRING},
    {"max_preferred_lifetime", BLOBMSG_TYPE_STRING},
    {"max_valid_lifetime", BLOBMSG_TYPE_STRING},
    {"ntp", BLOBMSG_TYPE_ARRAY},
    {"captive_portal_uri", BLOBMSG_TYPE_STRING},
    {"ipv6_only_preferred", BLOBMSG_TYPE_INT32},
};

// Words are matched exactly, case included. An empty result leaves it to the caller to keep the
// old mode and log the word.
std::optional<dorozo_mode> config_parse_mode(std::string_view word) {
    if (word == "disabled")
        return dorozo_mode::disabled;
    if (word == "server")
        return dorozo_mode::server;
    if (word == "relay")
        return dorozo_mode::relay;
    if (word == "hybrid")
        return dorozo_mode::hybrid;
    return std::nullopt;
}

// The enumerator's value is the index, so the names must follow the order of dorozo_mode, and a
// mode added there needs a name here. The views point to literals and stay valid for the whole
// run.
std::string_view mode_name(dorozo_mode mode) {
    static constexpr std::string_view names[] = {"disabled", "server", "relay", "hybrid"};
    return names[std::to_underlying(mode)];
}

// Puts the defaults back but keeps ifname, upstream and ntp. These three are moved into a fresh
// object, which then replaces the old one as a whole, so a field added to interface_settings is
// reset without a change here.
void reset_interface_settings(interface_settings& settings) {
    interface_settings fresh;
    fresh.ifname = std::move(settings.ifname);
    fresh.upstream = std::move(settings.upstream);
    fresh.ntp = std::move(settings.ntp);
    settings = std::move(fresh);
}

// Applies the slots on top of what settings already holds. Defaults are not restored here, so a
// caller that wants to start over calls reset_interface_settings first. context.full decides
// whether upstream and ntp are replaced too.
void apply_interface_options(interface_settings& settings, std::span<const blob_attr> slots,
                             const option_context& context) {
    const auto slot = [&](interface_option option) { return slots[option]; };

    // ifname wins when both are given; networkid is only the fallback. If neither is there, the
    // name stays as it was.
    if (const blob_attr value = slot(IFACE_ATTR_IFNAME) ? slot(IFACE_ATTR_IFNAME) : slot(IFACE_ATTR_NETWORKID))
        settings.ifname = blobmsg_get_string(value);
    apply_bool(settings.dynamicdhcp, slot(IFACE_ATTR_DYNAMICDHCP));
    apply_time(settings.leasetime, slot(IFACE_ATTR_LEASETIME), IFACE_ATTR_LEASETIME, context);

    if (const blob_attr value = slot(IFACE_ATTR_START))
        settings.start = blobmsg_get_i32(value);
    if (const blob_attr value = slot(IFACE_ATTR_LIMIT))
        settings.limit = blobmsg_get_i32(value);
    // The last offset of the pool, worked out in 64 bits because the sum of two 32-bit numbers
    // could overflow. A start of 100 and a limit of 150 give 249. A limit of 0 gives 99, below the
    // start, and so marks the pool as invalid.
    const int64_t pool_end = int64_t{settings.start} + settings.limit - 1;
    // Judged on each call from the values in force, even when neither option was given, so a
    // corrected start or limit also clears the mark.
    settings.pool_invalid =
        settings.start < 0 || settings.start > 65535 || pool_end > 65535 || pool_end < settings.start;
    if (settings.pool_invalid)
        ulog(LOG_WARNING, "Invalid DHCPv4 pool range for %.*s, disabling dynamic leases\n",
             static_cast<int>(context.interface.size()), context.interface.data());

    apply_bool(settings.master, slot(IFACE_ATTR_MASTER));
    if (context.full) {
        // Taken over as a whole and only from a full set of options; other calls leave the earlier
        // upstream list in place.
        settings.upstream = blobmsg_get_strings(slot(IFACE_ATTR_UPSTREAM));
    }

    apply_mode(settings.ra, slot(IFACE_ATTR_RA), IFACE_ATTR_RA, context);
    apply_mode(settings.dhcpv4, slot(IFACE_ATTR_DHCPV4), IFACE_ATTR_DHCPV4, context);
    // Comes after the option has been applied, so that it overrides a configured mode: without
    // maindhcp, DHCPv4 stays off whatever the section says.
    if (!context.maindhcp)
        settings.dhcpv4 = dorozo_mode::disabled;
    apply_mode(settings.dhcpv6, slot(IFACE_ATTR_DHCPV6), IFACE_ATTR_DHCPV6, context);
    apply_mode(settings.ndp, slot(IFACE_ATTR_NDP), IFACE_ATTR_NDP, context);

    if (const blob_attr list = slot(IFACE_ATTR_ROUTER)) {
        // A given list replaces the old one rather than adding to it. Only IPv4 addresses are
        // taken, and a bad entry is logged and skipped while the rest are kept.
        settings.routers.clear();
        for (const std::string& text : blobmsg_get_strings(list)) {
            if (const auto address = ip_address::parse(text, AF_INET))
                settings.routers.push_back(*address);
            else
                invalid(IFACE_ATTR_ROUTER, context);
        }
    }
    if (const blob_attr list = slot(IFACE_ATTR_DNS))
        apply_addresses(settings, list, context);
    if (const blob_attr list = slot(IFACE_ATTR_DNR)) {
        settings.dnr.clear();
        for (const std::string& text : blobmsg_get_strings(list)) {
            // Each record stands for itself: one that does not parse is logged, and those before
            // and after it are still stored.
            if (auto record = parse_dnr(text))
                settings.dnr.push_back(std::move(*record));
            else
                invalid(IFACE_ATTR_DNR, context);
        }
    }
    apply_bool(settings.dns_service, slot(IFACE_ATTR_DNS_SERVICE));
    if (const blob_attr list = slot(IFACE_ATTR_DOMAIN))
        apply_domains(settings, list, context);
    apply_bool(settings.dhcpv4_forcereconf, slot(IFACE_ATTR_DHCPV4_FORCERECONF));
    if (const blob_attr value = slot(IFACE_ATTR_DHCPV6_RAW)) {
        // The bytes are replaced only if the whole text parses as hex; otherwise the earlier ones
        // stay.
        if (auto bytes = parse_hex(blobmsg_get_string(value)))
            settings.dhcpv6_raw = std::move(*bytes);
        else
            invalid(IFACE_ATTR_DHCPV6_RAW, context);
    }
    apply_bool(settings.dhcpv6_assignall, slot(IFACE_ATTR_DHCPV6_ASSIGNALL));
    apply_bool(settings.dhcpv6_pd_preferred, slot(IFACE_ATTR_DHCPV6_PD_PREFERRED));
    apply_bool(settings.dhcpv6_pd, slot(IFACE_ATTR_DHCPV6_PD));
    if (const blob_attr value = slot(IFACE_ATTR_DHCPV6_PD_MIN_LEN)) {
        // A negative length becomes 0 without a message, while one above 62 is cut to 62 with a
        // warning.
        settings.dhcpv6_pd_min_len = std::max(blobmsg_get_i32(value), 0);
        if (settings.dhcpv6_pd_min_len > max_pd_min_len) {
            settings.dhcpv6_pd_min_len = max_pd_min_len;
            clamped(IFACE_ATTR_DHCPV6_PD_MIN_LEN, context, max_pd_min_len);
        }
    }
    apply_bool(settings.dhcpv6_na, slot(IFACE_ATTR_DHCPV6_NA));
    if (const blob_attr value = slot(IFACE_ATTR_DHCPV6_HOSTID_LEN)) {
        const int32_t bits = blobmsg_get_i32(value);
        // Kept between 12 and 64 bits: 8 becomes 12 and 80 becomes 64, each with a warning that
        // names the value used.
        settings.dhcpv6_hostidlength = std::clamp(bits, min_hostid_length, max_hostid_length);
        if (bits != settings.dhcpv6_hostidlength)
            clamped(IFACE_ATTR_DHCPV6_HOSTID_LEN, context, settings.dhcpv6_hostidlength);
    }

    if (const blob_attr value = slot(IFACE_ATTR_RA_DEFAULT))
        settings.ra_default = blobmsg_get_i32(value);
    if (const blob_attr list = slot(IFACE_ATTR_RA_FLAGS))
        apply_ra_flags(settings, list, context);
    apply_bool(settings.ra_slaac, slot(IFACE_ATTR_RA_SLAAC));
    apply_bool(settings.ra_offlink, slot(IFACE_ATTR_RA_OFFLINK));
    if (const blob_attr value = slot(IFACE_ATTR_RA_PREFERENCE)) {
        const std::string_view word = blobmsg_get_string(value);
        // Preference is held as a sign: 1 for high, 0 for medium and -1 for low. An unknown word
        // is logged and changes nothing.
        if (word == "high")
            settings.ra_preference = 1;
        else if (word == "low")
            settings.ra_preference = -1;
        else if (word == "medium" || word == "default")
            settings.ra_preference = 0;
        else
            ulog(LOG_ERR, "Invalid %s mode configured for interface '%.*s'\n", "ra_preference",
                 static_cast<int>(context.interface.size()), context.interface.data());
    }
    apply_bool(settings.ra_advrouter, slot(IFACE_ATTR_RA_ADVROUTER));
    // Takes all the slots rather than one value, because it must run even when none of its options
    // is given: the bounds between intervals and lifetime are enforced on each call.
    apply_interval_bounds(settings, slots, context);
    apply_capped(settings.ra_reachabletime, slot(IFACE_ATTR_RA_REACHABLETIME), max_reachable_time,
                 IFACE_ATTR_RA_REACHABLETIME, context);
    apply_capped(settings.ra_retranstime, slot(IFACE_ATTR_RA_RETRANSTIME), max_retrans_time, IFACE_ATTR_RA_RETRANSTIME,
                 context);
    apply_capped(settings.ra_hoplimit, slot(IFACE_ATTR_RA_HOPLIMIT), max_hop_limit, IFACE_ATTR_RA_HOPLIMIT, context);
    // Called without a test for the option, since a missing value is what leads to the default
    // from the interface's MTU.
    apply_mtu(settings, slot(IFACE_ATTR_RA_MTU), context);
    apply_bool(settings.ra_dns, slot(IFACE_ATTR_RA_DNS));
    if (const blob_attr value = slot(IFACE_ATTR_RA_PREF64))
        settings.ra_pref64 = parse_pref64(blobmsg_get_string(value));

    apply_bool(settings.ndproxy_routing, slot(IFACE_ATTR_NDPROXY_ROUTING));
    apply_bool(settings.ndproxy_slave, slot(IFACE_ATTR_NDPROXY_SLAVE));
    apply_bool(settings.ndp_from_link_local, slot(IFACE_ATTR_NDP_FROM_LINK_LOCAL));
    if (const blob_attr value = slot(IFACE_ATTR_PREFIX_FILTER)) {
        const auto prefix = ip_prefix::parse(blobmsg_get_string(value), AF_INET6);
        // The address is masked to its length, so that stray host bits in the text do not matter.
        // Text that does not parse gives ::/0, a prefix that covers each IPv6 address, and not the
        // earlier filter.
        settings.prefix_filter = prefix ? ip_prefix{prefix->address.masked(prefix->length), prefix->length}
                                        : ip_prefix{ip_address::any(AF_INET6), 0};
    }
    apply_time(settings.max_preferred_lifetime, slot(IFACE_ATTR_MAX_PREFERRED_LIFETIME),
               IFACE_ATTR_MAX_PREFERRED_LIFETIME, context);
    apply_time(settings.max_valid_lifetime, slot(IFACE_ATTR_MAX_VALID_LIFETIME), IFACE_ATTR_MAX_VALID_LIFETIME,
               context);
    if (context.full) {
        // Emptied first because add_ntp_server adds to what is there; without this, servers would
        // pile up with each full call.
        settings.ntp = {};
        for (const std::string& text : blobmsg_get_strings(slot(IFACE_ATTR_NTP)))
            add_ntp_server(settings.ntp, text);
    }
    if (const blob_attr value = slot(IFACE_ATTR_CAPTIVE_PORTAL_URI)) {
        settings.captive_portal_uri = blobmsg_get_string(value);
        // A DHCPv4 option gives its length in one byte, so 255 characters still fit and 256 do
        // not. The longer URI is stored all the same; only the warning tells of the limit.
        if (settings.captive_portal_uri.size() > max_captive_portal_uri)
            ulog(LOG_WARNING,
                 "RFC8910 captive portal URI > %zu characters for interface '%.*s': option via DHCPv4 not possible\n",
                 max_captive_portal_uri, static_cast<int>(context.interface.size()), context.interface.data());
        ulog(LOG_DEBUG, "Set RFC8910 captive portal URI: '%s' for interface '%.*s'\n",
             settings.captive_portal_uri.c_str(), static_cast<int>(context.interface.size()), context.interface.data());
    }
    if (const blob_attr value = slot(IFACE_ATTR_IPV6_ONLY_PREFERRED)) {
        settings.ipv6_only_preferred = blobmsg_get_i32(value);
        // Positive values below 300 are raised, so 60 becomes 300, while 0 is stored as it is.
        if (settings.ipv6_only_preferred > 0 && settings.ipv6_only_preferred < min_ipv6_only_wait) {
            settings.ipv6_only_preferred = min_ipv6_only_wait;
            ulog(LOG_WARNING, "Invalid %s value configured for interface '%.*s', clamped to %d\n",
                 "ipv6_only_preferred", static_cast<int>(context.interface.size()), context.interface.data(),
                 min_ipv6_only_wait);
        }
    }
}

} // namespace vx::dorozo
