// What the configuration says about one served interface: a "dhcp" section, or the `data` that the network manager
// publishes for the interface. Every reload starts again from these defaults.
#pragma once

#include "core/address.h"
#include "core/blobmsg.h"
#include "ipv6server/config/values.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vx::dorozo {

enum class dorozo_mode : uint8_t { disabled, server, relay, hybrid };

[[nodiscard]] std::optional<dorozo_mode> config_parse_mode(std::string_view word);
[[nodiscard]] std::string_view mode_name(dorozo_mode mode);

struct interface_settings {
    std::string ifname; // from `ifname` or `networkid`, used without the bus
    bool dynamicdhcp = true;
    bool pool_invalid = false; // a DHCPv4 pool that does not fit also stops dynamic leases
    uint32_t leasetime = 43200;
    int32_t start = 0;
    int32_t limit = 150;
    bool master = false;

    dorozo_mode ra = dorozo_mode::disabled;
    dorozo_mode dhcpv4 = dorozo_mode::disabled;
    dorozo_mode dhcpv6 = dorozo_mode::disabled;
    dorozo_mode ndp = dorozo_mode::disabled;

    std::vector<ip_address> routers;
    std::vector<ip_address> dns;
    std::vector<ip_address> dns4;
    bool dns_configured = false;
    std::vector<dnr_record> dnr;
    bool dns_service = true;
    byte_vector search;       // wire-format names, one after the other
    std::string first_domain; // the first of them as text, for the hosts files
    bool dhcpv4_forcereconf = false;
    byte_vector dhcpv6_raw;
    bool dhcpv6_assignall = true;
    bool dhcpv6_pd_preferred = false;
    bool dhcpv6_pd = true;
    int32_t dhcpv6_pd_min_len = 0;
    bool dhcpv6_na = true;
    int32_t dhcpv6_hostidlength = 12;

    int32_t ra_default = 0;
    uint8_t ra_flags = 0x40;
    bool ra_slaac = true;
    bool ra_offlink = false;
    int ra_preference = 0; // 1 high, -1 low
    bool ra_advrouter = false;
    uint32_t ra_mininterval = 200;
    uint32_t ra_maxinterval = 600;
    uint32_t ra_lifetime = 1800;
    uint32_t ra_reachabletime = 0;
    uint32_t ra_retranstime = 0;
    uint32_t ra_hoplimit = 0;
    uint32_t ra_mtu = 0;
    bool ra_dns = true;
    std::optional<pref64_prefix> ra_pref64;

    bool ndproxy_routing = true;
    bool ndproxy_slave = false;
    bool ndp_from_link_local = true;

    ip_prefix prefix_filter{ip_address::any(AF_INET6), 0};
    uint32_t max_preferred_lifetime = 2700;
    uint32_t max_valid_lifetime = 5400;
    std::string captive_portal_uri;
    int32_t ipv6_only_preferred = 0;

    // Kept over a reset: read only from the configuration store and when the record is new.
    std::vector<std::string> upstream;
    ntp_servers ntp;

    [[nodiscard]] bool passes_filter(const ip_address& address) const { return prefix_filter.contains(address); }
};

// The 50 options of a "dhcp" section, which also parse a dump's `data` table.
enum interface_option : uint8_t {
    IFACE_ATTR_INTERFACE,
    IFACE_ATTR_IFNAME,
    IFACE_ATTR_NETWORKID,
    IFACE_ATTR_DYNAMICDHCP,
    IFACE_ATTR_LEASETIME,
    IFACE_ATTR_START,
    IFACE_ATTR_LIMIT,
    IFACE_ATTR_MASTER,
    IFACE_ATTR_UPSTREAM,
    IFACE_ATTR_RA,
    IFACE_ATTR_DHCPV4,
    IFACE_ATTR_DHCPV6,
    IFACE_ATTR_NDP,
    IFACE_ATTR_ROUTER,
    IFACE_ATTR_DNS,
    IFACE_ATTR_DNR,
    IFACE_ATTR_DNS_SERVICE,
    IFACE_ATTR_DOMAIN,
    IFACE_ATTR_DHCPV4_FORCERECONF,
    IFACE_ATTR_DHCPV6_RAW,
    IFACE_ATTR_DHCPV6_ASSIGNALL,
    IFACE_ATTR_DHCPV6_PD_PREFERRED,
    IFACE_ATTR_DHCPV6_PD,
    IFACE_ATTR_DHCPV6_PD_MIN_LEN,
    IFACE_ATTR_DHCPV6_NA,
    IFACE_ATTR_DHCPV6_HOSTID_LEN,
    IFACE_ATTR_RA_DEFAULT,
    IFACE_ATTR_RA_FLAGS,
    IFACE_ATTR_RA_SLAAC,
    IFACE_ATTR_RA_OFFLINK,
    IFACE_ATTR_RA_PREFERENCE,
    IFACE_ATTR_RA_ADVROUTER,
    IFACE_ATTR_RA_MININTERVAL,
    IFACE_ATTR_RA_MAXINTERVAL,
    IFACE_ATTR_RA_LIFETIME,
    IFACE_ATTR_RA_REACHABLETIME,
    IFACE_ATTR_RA_RETRANSTIME,
    IFACE_ATTR_RA_HOPLIMIT,
    IFACE_ATTR_RA_MTU,
    IFACE_ATTR_RA_DNS,
    IFACE_ATTR_RA_PREF64,
    IFACE_ATTR_NDPROXY_ROUTING,
    IFACE_ATTR_NDPROXY_SLAVE,
    IFACE_ATTR_NDP_FROM_LINK_LOCAL,
    IFACE_ATTR_PREFIX_FILTER,
    IFACE_ATTR_MAX_PREFERRED_LIFETIME,
    IFACE_ATTR_MAX_VALID_LIFETIME,
    IFACE_ATTR_NTP,
    IFACE_ATTR_CAPTIVE_PORTAL_URI,
    IFACE_ATTR_IPV6_ONLY_PREFERRED,
    IFACE_ATTR_MAX,
};

extern const blobmsg_policy_entry interface_policy[IFACE_ATTR_MAX];

struct option_context {
    std::string_view interface; // for the messages
    bool maindhcp = false;
    bool full = false;   // from the configuration store, or a new record: `upstream` and `ntp` count too
    uint32_t if_mtu = 0; // the device's, 0 when unknown
};

// Applies every present option in the order of the table, with its range, clamp and message. A bad value keeps the
// default and leaves the other options applied.
void apply_interface_options(interface_settings& settings, std::span<const blob_attr> slots,
                             const option_context& context);

// Resets to the defaults, keeping what only a full parse replaces.
void reset_interface_settings(interface_settings& settings);

} // namespace vx::dorozo
