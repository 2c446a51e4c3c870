#include "netmgr/kernel/tunnel.h"

#include "netmgr/kernel/link.h"
#include "netmgr/log.h"
#include "netmgr/options.h"

#include <linux/if_tunnel.h>
#include <linux/ip6_tunnel.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>

namespace vx::netmgr {
namespace {

constexpr std::unexpected invalid{EINVAL};
constexpr uint8_t default_ttl = 64;
constexpr uint8_t tos_inherit = 1; // as the kernel's tunnels spell it
constexpr uint16_t dont_fragment = 0x4000;

// The options that all modes share, checked.
struct tunnel {
    zstring_view name;
    const tunnel_config& config;
    int link = 0;
    int family = AF_UNSPEC; // of the outer packets
    std::optional<ip_address> local{};
    std::optional<ip_address> remote{};
    uint8_t ttl = 0; // 0: not given, or inherited
    std::optional<uint8_t> tos{};

    [[nodiscard]] uint8_t hop_limit() const { return ttl != 0 ? ttl : default_ttl; }
    // A fixed TTL with fragmentation could make packets circle for ever.
    [[nodiscard]] bool fixes_ttl_without_df() const { return ttl != 0 && !config.df; }

    void put_ends(netlink_message& request, uint16_t link_type, uint16_t local_type, uint16_t remote_type) const {
        if (link != 0)
            request.put_u32(link_type, static_cast<uint32_t>(link));
        if (local)
            request.put_address(local_type, *local);
        if (remote)
            request.put_address(remote_type, *remote);
    }
};

sys_result<tunnel> check_tunnel(zstring_view name, const tunnel_config& config, int link, int family) {
    tunnel checked{.name = name, .config = config, .link = link, .family = family};
    const auto parse_end = [&](const std::string& text) { return ip_address::parse(text, family); };
    checked.local = config.local.and_then(parse_end);
    checked.remote = config.remote.and_then(parse_end);
    if (config.tos)
        checked.tos = config.tos == "inherit" ? tos_inherit : parse_number<uint8_t>(*config.tos, 16);
    checked.ttl = static_cast<uint8_t>(config.ttl.value_or(0));

    if ((config.local && !checked.local) || (config.remote && !checked.remote) || (config.tos && !checked.tos) ||
        config.ttl > uint32_t{UINT8_MAX})
        return invalid;
    return checked;
}

// The members of "data" of every mode but VXLAN; each mode reads those that it knows.
struct tunnel_data {
    std::optional<std::string> prefix;
    std::optional<std::string> relay_prefix;
    std::string encaplimit = "ignore";
    owned_blob fmrs;
    std::optional<uint32_t> ikey;
    std::optional<uint32_t> okey;
    bool icsum = false;
    bool ocsum = false;
    bool iseqno = false;
    bool oseqno = false;
    uint32_t ifid = 0;
};

constexpr option_table data_options{std::array{
    option<&tunnel_data::prefix>("prefix").hidden(),
    option<&tunnel_data::relay_prefix>("relay-prefix").hidden(),
    option<&tunnel_data::encaplimit>("encaplimit").hidden(),
    option<&tunnel_data::fmrs>("fmrs").hidden(),
    option<&tunnel_data::ikey>("ikey").hidden(),
    option<&tunnel_data::okey>("okey").hidden(),
    option<&tunnel_data::icsum>("icsum").hidden(),
    option<&tunnel_data::ocsum>("ocsum").hidden(),
    option<&tunnel_data::iseqno>("iseqno").hidden(),
    option<&tunnel_data::oseqno>("oseqno").hidden(),
    option<&tunnel_data::ifid>("ifid").hidden(),
}};

// --- sit and ipip ---

sys_result<ip_tunnel_6rd> parse_6rd(const tunnel_data& data) {
    const auto prefix = ip_prefix::parse(data.prefix.value_or("::/0"), AF_INET6);
    const auto relay = ip_prefix::parse(data.relay_prefix.value_or("0.0.0.0/0"), AF_INET);
    if (!prefix || !relay)
        return invalid;
    return ip_tunnel_6rd{prefix->network().address.v6(), relay->network().address.v4().s_addr, prefix->length,
                         relay->length};
}

// New tunnels are asked of the driver's fallback device, whose name also gets the driver loaded.
sys_result<> add_ioctl_tunnel(system_control& kernel, const tunnel& t, const char* fallback, uint8_t protocol) {
    if (t.fixes_ttl_without_df())
        return invalid;

    ip_tunnel_parm parameters{};
    t.name.copy(parameters.name, max_ifname_length);
    parameters.link = t.link;
    parameters.iph.version = 4;
    parameters.iph.ihl = sizeof(iphdr) / sizeof(uint32_t);
    parameters.iph.protocol = protocol;
    parameters.iph.tos = t.tos.value_or(0);
    parameters.iph.ttl = t.ttl;
    parameters.iph.frag_off = t.config.df ? htons(dont_fragment) : 0;
    parameters.iph.saddr = t.local.value_or(ip_address{}).v4().s_addr;
    parameters.iph.daddr = t.remote.value_or(ip_address{}).v4().s_addr;

    ifreq request{};
    request.ifr_data = &parameters;
    return kernel.driver_ioctl(SIOCADDTUNNEL, fallback, request);
}

sys_result<> add_sit(system_control& kernel, const tunnel& t) {
    const tunnel_data data = data_options.parse(t.config.data);
    auto mapping = parse_6rd(data);
    if (!mapping)
        return invalid;
    const auto added = add_ioctl_tunnel(kernel, t, "sit0", IPPROTO_IPV6);
    if (!added || (!data.prefix && !data.relay_prefix))
        return added;
    return kernel.device_ioctl_data(SIOCADD6RD, t.name, &*mapping);
}

// --- Tunnels over IPv6 ---

struct encapsulation_limit {
    uint32_t flags = 0;
    std::optional<uint8_t> limit;
};

std::optional<encapsulation_limit> parse_encapsulation_limit(std::string_view text) {
    if (text == "ignore")
        return encapsulation_limit{IP6_TNL_F_IGN_ENCAP_LIMIT, std::nullopt};
    return parse_number<uint8_t>(text, any_base).transform([](uint8_t n) { return encapsulation_limit{0, n}; });
}

bool is_mapping_rule(blob_attr rule) {
    static constexpr blobmsg_policy_entry policy[] = {{"prefix6", BLOBMSG_TYPE_STRING},
                                                      {"prefix4", BLOBMSG_TYPE_STRING},
                                                      {"ealen", BLOBMSG_TYPE_INT32},
                                                      {"offset", BLOBMSG_TYPE_INT32}};
    const auto [prefix6, prefix4, ealen, offset] = blobmsg_fields(policy, rule);
    return ip_prefix::parse(blobmsg_get_string(prefix6), AF_INET6) &&
           ip_prefix::parse(blobmsg_get_string(prefix4), AF_INET) && ealen && offset;
}

sys_result<netlink_message> ipip6_message(const tunnel& t, zstring_view kind) {
    const tunnel_data data = data_options.parse(t.config.data);
    const auto encapsulation = parse_encapsulation_limit(data.encaplimit);
    const blob_range rules = blobmsg_children(data.fmrs);
    if (!encapsulation || !std::ranges::all_of(rules, is_mapping_rule))
        return invalid;
    // The kernel knows no mapping rules and would ignore them, sending their traffic to the wrong end.
    if (!rules.empty())
        return std::unexpected{EOPNOTSUPP};

    return new_link_message({t.name, kind}, [&](netlink_message& request) {
        t.put_ends(request, IFLA_IPTUN_LINK, IFLA_IPTUN_LOCAL, IFLA_IPTUN_REMOTE);
        request.put_u8(IFLA_IPTUN_PROTO, IPPROTO_IPIP);
        request.put_u8(IFLA_IPTUN_TTL, t.hop_limit());
        request.put_u32(IFLA_IPTUN_FLAGS, encapsulation->flags);
        if (encapsulation->limit)
            request.put_u8(IFLA_IPTUN_ENCAP_LIMIT, *encapsulation->limit);
    });
}

// --- GRE ---

void put_gre_direction(netlink_message& request, uint16_t flags_type, uint16_t key_type, std::optional<uint32_t> key,
                       bool checksum, bool sequence) {
    // These constants are in network order already.
    request.put_u16(flags_type, (key ? GRE_KEY : 0) | (checksum ? GRE_CSUM : 0) | (sequence ? GRE_SEQ : 0));
    if (key)
        request.put_be32(key_type, *key);
}

void put_gre(netlink_message& request, const tunnel& t, const tunnel_data& data) {
    t.put_ends(request, IFLA_GRE_LINK, IFLA_GRE_LOCAL, IFLA_GRE_REMOTE);
    put_gre_direction(request, IFLA_GRE_IFLAGS, IFLA_GRE_IKEY, data.ikey, data.icsum, data.iseqno);
    put_gre_direction(request, IFLA_GRE_OFLAGS, IFLA_GRE_OKEY, data.okey, data.ocsum, data.oseqno);
}

sys_result<netlink_message> gre_message(const tunnel& t, zstring_view kind) {
    if (t.fixes_ttl_without_df())
        return invalid;

    tunnel_data data = data_options.parse(t.config.data);
    if (t.remote && t.remote->is_multicast()) {
        const uint32_t group = byte_reader{t.remote->bytes()}.u32();
        data.ikey = data.ikey.value_or(group);
        data.okey = data.okey.value_or(group);
    }
    return new_link_message({t.name, kind}, [&](netlink_message& request) {
        put_gre(request, t, data);
        request.put_u8(IFLA_GRE_PMTUDISC, t.config.df);
        request.put_u8(IFLA_GRE_TTL, t.config.df ? t.hop_limit() : 0);
        request.put_u8(IFLA_GRE_TOS, t.tos.value_or(0));
    });
}

sys_result<netlink_message> gre6_message(const tunnel& t, zstring_view kind) {
    constexpr unsigned traffic_class_shift = 20;

    const tunnel_data data = data_options.parse(t.config.data);
    const auto encapsulation = parse_encapsulation_limit(data.encaplimit);
    if (!encapsulation)
        return invalid;

    const bool inherits = t.config.tos == "inherit";
    return new_link_message({t.name, kind}, [&](netlink_message& request) {
        put_gre(request, t, data);
        request.put_u8(IFLA_GRE_TTL, t.hop_limit());
        request.put_u32(IFLA_GRE_FLAGS, encapsulation->flags | (inherits ? IP6_TNL_F_USE_ORIG_TCLASS : 0));
        if (encapsulation->limit)
            request.put_u8(IFLA_GRE_ENCAP_LIMIT, *encapsulation->limit);
        if (t.tos && !inherits)
            request.put_be32(IFLA_GRE_FLOWINFO, uint32_t{*t.tos} << traffic_class_shift);
    });
}

// --- Devices for IPsec ---

sys_result<netlink_message> vti_message(const tunnel& t, zstring_view kind) {
    const tunnel_data data = data_options.parse(t.config.data);
    return new_link_message({t.name, kind}, [&](netlink_message& request) {
        t.put_ends(request, IFLA_VTI_LINK, IFLA_VTI_LOCAL, IFLA_VTI_REMOTE);
        if (data.ikey > 0U)
            request.put_be32(IFLA_VTI_IKEY, *data.ikey);
        if (data.okey > 0U)
            request.put_be32(IFLA_VTI_OKEY, *data.okey);
    });
}

sys_result<netlink_message> xfrm_message(const tunnel& t, zstring_view kind) {
    const tunnel_data data = data_options.parse(t.config.data);
    return new_link_message({t.name, kind}, [&](netlink_message& request) {
        request.put_u32(IFLA_XFRM_LINK, static_cast<uint32_t>(t.link));
        if (data.ifid != 0)
            request.put_u32(IFLA_XFRM_IF_ID, data.ifid);
    });
}

// --- VXLAN ---

struct vxlan_data {
    std::optional<uint32_t> id;
    uint32_t port = 4789;
    std::optional<std::string> macaddr;
    std::optional<bool> rxcsum;
    std::optional<bool> txcsum;
    std::optional<uint32_t> srcportmin;
    std::optional<uint32_t> srcportmax;
    std::optional<bool> learning;
    std::optional<bool> rsc;
    std::optional<bool> proxy;
    std::optional<bool> l2miss;
    std::optional<bool> l3miss;
    bool gbp = false;
    std::optional<uint32_t> ageing;
    std::optional<uint32_t> maxaddress;
};

constexpr option_table vxlan_options{std::array{
    option<&vxlan_data::id>("id").hidden(),
    option<&vxlan_data::port>("port").hidden(),
    option<&vxlan_data::macaddr>("macaddr").hidden(),
    option<&vxlan_data::rxcsum>("rxcsum").hidden(),
    option<&vxlan_data::txcsum>("txcsum").hidden(),
    option<&vxlan_data::srcportmin>("srcportmin").hidden(),
    option<&vxlan_data::srcportmax>("srcportmax").hidden(),
    option<&vxlan_data::learning>("learning").hidden(),
    option<&vxlan_data::rsc>("rsc").hidden(),
    option<&vxlan_data::proxy>("proxy").hidden(),
    option<&vxlan_data::l2miss>("l2miss").hidden(),
    option<&vxlan_data::l3miss>("l3miss").hidden(),
    option<&vxlan_data::gbp>("gbp").hidden(),
    option<&vxlan_data::ageing>("ageing").hidden(),
    option<&vxlan_data::maxaddress>("maxaddress").hidden(),
}};

bool is_absent_or_within(std::optional<uint32_t> value, uint32_t minimum, uint32_t maximum) {
    return !value || (*value >= minimum && *value <= maximum);
}

void put_source_ports(netlink_message& request, const vxlan_data& data) {
    if (!data.srcportmin && !data.srcportmax)
        return;
    const auto low = static_cast<uint16_t>(data.srcportmin.value_or(1));
    const auto high = static_cast<uint16_t>(std::max<uint32_t>(data.srcportmax.value_or(0), low + 1));
    request.put_bytes(IFLA_VXLAN_PORT_RANGE, object_bytes(ifla_vxlan_port_range{htons(low), htons(high)}));
}

void put_vxlan_switches(netlink_message& request, const vxlan_data& data, int family) {
    const auto put = [&](uint16_t type, std::optional<bool> on) {
        if (on)
            request.put_u8(type, *on);
    };
    put(IFLA_VXLAN_LEARNING, data.learning);
    put(IFLA_VXLAN_RSC, data.rsc);
    put(IFLA_VXLAN_PROXY, data.proxy);
    put(IFLA_VXLAN_L2MISS, data.l2miss);
    put(IFLA_VXLAN_L3MISS, data.l3miss);
    if (data.gbp)
        request.put_flag(IFLA_VXLAN_GBP);
    if (family == AF_INET) {
        put(IFLA_VXLAN_UDP_CSUM, data.txcsum);
    } else {
        put(IFLA_VXLAN_UDP_ZERO_CSUM6_TX, data.txcsum.transform(std::logical_not{}));
        put(IFLA_VXLAN_UDP_ZERO_CSUM6_RX, data.rxcsum.transform(std::logical_not{}));
    }
}

sys_result<netlink_message> vxlan_message(const tunnel& t, zstring_view kind) {
    constexpr uint32_t max_id = 16777214;

    const vxlan_data data = vxlan_options.parse(t.config.data);
    const auto mac = data.macaddr.and_then(mac_address::parse);
    if (!t.config.data || (data.macaddr && !mac) || t.config.ttl == 0U || !is_absent_or_within(data.id, 0, max_id) ||
        !is_absent_or_within(data.port, 1, UINT16_MAX) || !is_absent_or_within(data.srcportmin, 1, UINT16_MAX - 1) ||
        !is_absent_or_within(data.srcportmax, 1, UINT16_MAX))
        return invalid;

    return new_link_message({.name = t.name, .kind = kind, .mac = mac, .mtu = t.config.mtu},
                            [&](netlink_message& request) {
                                if (data.id)
                                    request.put_u32(IFLA_VXLAN_ID, *data.id);
                                if (t.family == AF_INET)
                                    t.put_ends(request, IFLA_VXLAN_LINK, IFLA_VXLAN_LOCAL, IFLA_VXLAN_GROUP);
                                else
                                    t.put_ends(request, IFLA_VXLAN_LINK, IFLA_VXLAN_LOCAL6, IFLA_VXLAN_GROUP6);
                                request.put_be16(IFLA_VXLAN_PORT, static_cast<uint16_t>(data.port));
                                put_source_ports(request, data);
                                put_vxlan_switches(request, data, t.family);
                                if (data.ageing)
                                    request.put_u32(IFLA_VXLAN_AGEING, *data.ageing);
                                if (data.maxaddress)
                                    request.put_u32(IFLA_VXLAN_LIMIT, *data.maxaddress);
                                request.put_u8(IFLA_VXLAN_TOS, t.tos.value_or(0));
                                request.put_u8(IFLA_VXLAN_TTL, t.ttl);
                            });
}

struct netlink_mode {
    std::string_view name;
    zstring_view kind;
    int family;
    sys_result<netlink_message> (*message)(const tunnel& t, zstring_view kind);
};

constexpr netlink_mode netlink_modes[] = {
    {"ipip6", "ip6tnl", AF_INET6, ipip6_message},       {"greip", "gre", AF_INET, gre_message},
    {"gretapip", "gretap", AF_INET, gre_message},       {"greip6", "ip6gre", AF_INET6, gre6_message},
    {"gretapip6", "ip6gretap", AF_INET6, gre6_message}, {"vtiip", "vti", AF_INET, vti_message},
    {"vtiip6", "vti6", AF_INET6, vti_message},          {"xfrm", "xfrm", AF_UNSPEC, xfrm_message},
    {"vxlan", "vxlan", AF_INET, vxlan_message},         {"vxlan6", "vxlan", AF_INET6, vxlan_message},
};

} // namespace

sys_result<netlink_message> tunnel_message(zstring_view name, const tunnel_config& config, int link) {
    const auto* mode = std::ranges::find(netlink_modes, config.mode, &netlink_mode::name);
    if (mode == std::end(netlink_modes))
        return invalid;
    return check_tunnel(name, config, link, mode->family).and_then([&](const tunnel& checked) {
        return mode->message(checked, mode->kind);
    });
}

sys_result<> system_add_ip_tunnel(system_control& kernel, zstring_view name, const tunnel_config& config, int link) {
    if (config.mode == "sit" || config.mode == "ipip") {
        const auto checked = check_tunnel(name, config, link, AF_INET);
        if (!checked)
            return invalid;
        return config.mode == "sit" ? add_sit(kernel, *checked)
                                    : add_ioctl_tunnel(kernel, *checked, "tunl0", IPPROTO_IPIP);
    }

    auto request = tunnel_message(name, config, link);
    if (!request)
        return std::unexpected{request.error()};
    const auto result = kernel.request(std::move(*request));
    if (!result && config.mode.starts_with("vxlan"))
        ZUVIDI_TRACE(SYSTEM, "Error adding vxlan '%s': %d", name.c_str(), -result.error());
    return result;
}

} // namespace vx::netmgr
