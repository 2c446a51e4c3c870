#include "ipv6server/dhcpv6/server.h"

#include "core/ipv6/dns_name.h"
#include "core/ipv6/hmac_md5.h"
#include "core/text.h"
#include "core/ulog.h"

#include <algorithm>
#include <cstdlib>

namespace vx::dorozo {
namespace {

constexpr size_t relay_header_size = 34;
constexpr unsigned max_relay_depth = 32;
constexpr uint32_t max_rt = 60;
constexpr uint32_t information_refresh = 600;
constexpr int64_t tentative_hold = 60;
constexpr int64_t quarantine_time = 3600;
constexpr uint8_t default_pd_length = 62;
constexpr size_t min_duid_size = 10;
constexpr size_t ia_header_size = 12;
constexpr size_t ia_prefix_size = 25;
constexpr size_t ia_address_size = 24;

bool client_message(dhcpv6_type type) {
    switch (type) {
    case dhcpv6_type::solicit:
    case dhcpv6_type::request:
    case dhcpv6_type::confirm:
    case dhcpv6_type::renew:
    case dhcpv6_type::rebind:
    case dhcpv6_type::release:
    case dhcpv6_type::decline:
    case dhcpv6_type::information_request:
    case dhcpv6_type::relay_forward:
        return true;
    default:
        return false;
    }
}

const char* message_name(dhcpv6_type type) {
    switch (type) {
    case dhcpv6_type::solicit:
        return "SOLICIT";
    case dhcpv6_type::request:
        return "REQUEST";
    case dhcpv6_type::confirm:
        return "CONFIRM";
    case dhcpv6_type::renew:
        return "RENEW";
    case dhcpv6_type::rebind:
        return "REBIND";
    case dhcpv6_type::release:
        return "RELEASE";
    case dhcpv6_type::decline:
        return "DECLINE";
    default:
        return "UNKNOWN";
    }
}

const char* status_text(dhcpv6_status status) {
    switch (status) {
    case dhcpv6_status::success:
        return "ok";
    case dhcpv6_status::no_addresses_available:
        return "no addresses available";
    case dhcpv6_status::no_binding:
        return "no binding";
    case dhcpv6_status::not_on_link:
        return "not on-link";
    case dhcpv6_status::no_prefix_available:
        return "no prefix available";
    default:
        return "unknown";
    }
}

void put_status(byte_writer& out, dhcpv6_status status) {
    const dhcpv6_option_scope option{out, dhcpv6_code::status_code};
    out.u16(std::to_underlying(status));
}

bool oro_lists(const dhcpv6_options& options, dhcpv6_code code) {
    const auto oro = options.find(dhcpv6_code::option_request);
    if (!oro)
        return false;
    for (byte_reader in{*oro}; in.remaining() >= 2;)
        if (in.u16() == std::to_underlying(code))
            return true;
    return false;
}

uint32_t min_lifetime(uint32_t a, uint32_t b) {
    return std::min(a, b);
}

uint32_t fraction(uint32_t lifetime, uint32_t tenths) {
    if (lifetime == infinite_lifetime32)
        return lifetime;
    const uint64_t part = uint64_t{lifetime} * tenths / 10;
    return part == 0 ? 1 : static_cast<uint32_t>(part);
}

int64_t end_of(uint32_t lifetime, int64_t now) {
    return lifetime == infinite_lifetime32 ? 0 : now + lifetime;
}

ip_address host_address(const ip_prefix& prefix, uint64_t host_id) {
    ip_address host = ip_address::any(AF_INET6);
    store(host.bytes(), 8, host_id);
    const unsigned kept = std::max<unsigned>(prefix.length, 64);
    return prefix.address.with_host(kept, host);
}

} // namespace

struct dhcpv6_server::message_state {
    dhcpv6_type type{};
    dhcpv6_options options;
    byte_view duid;
    std::optional<mac_address> mac;
    bool accept_reconf = false;
    bool rapid_commit = false;
    std::optional<std::string> fqdn;
    dhcpv6_origin origin;
    int64_t now = 0;
    bool ignore = false;
    bool confirm_failed = false;
    bool produced = false;
    bool reconf_offered = false;
    std::optional<reconfigure_key> key;
};

byte_vector dhcpv6_server::server_id(const dorozo_interface& iface) const {
    if (!globals_.server_duid.empty())
        return globals_.server_duid;
    return link_layer_duid(iface.hardware_address);
}

void dhcpv6_server::put_auth(byte_writer& out, uint8_t info_type, byte_view info) {
    const dhcpv6_option_scope option{out, dhcpv6_code::authentication};
    out.u8(auth_protocol_reconfigure_key).u8(auth_algorithm_hmac_md5).u8(auth_replay_counter);
    out.u32(static_cast<uint32_t>(hooks_.wall_clock())).u32(replay_counter_++);
    out.u8(info_type).bytes(info);
}

std::optional<byte_vector> dhcpv6_server::handle(dorozo_interface& iface, byte_view message,
                                                 const dhcpv6_origin& origin) {
    if (message.size() < dhcpv6_header_size || !client_message(static_cast<dhcpv6_type>(message[0])))
        return std::nullopt;
    ulog(LOG_DEBUG, "Got a DHCPv6-request on %s\n", iface.name.c_str());

    // Each level of relaying: its header, and the options around its Relay Message.
    struct level {
        byte_view header;
        byte_view before;
        byte_view after;
    };
    std::vector<level> levels;
    byte_view inner = message;
    while (static_cast<dhcpv6_type>(inner[0]) == dhcpv6_type::relay_forward) {
        if (inner.size() < relay_header_size || levels.size() >= max_relay_depth)
            return std::nullopt;
        const byte_view options = inner.subspan(relay_header_size);
        std::optional<byte_view> relayed;
        for (const dhcpv6_option& option : dhcpv6_options{options}) {
            if (option.code == dhcpv6_code::relay_message) {
                relayed = option.data;
                const size_t start = offset_in(options, option.data) - dhcpv6_option_header_size;
                const size_t end = offset_in(options, option.data) + option.data.size();
                levels.push_back({inner.first(relay_header_size), options.first(start), options.subspan(end)});
                break;
            }
        }
        if (!relayed || relayed->size() < dhcpv6_header_size ||
            !client_message(static_cast<dhcpv6_type>((*relayed)[0])))
            return std::nullopt;
        inner = *relayed;
    }

    if (levels.empty() && !origin.to_multicast) {
        switch (static_cast<dhcpv6_type>(inner[0])) {
        case dhcpv6_type::solicit:
        case dhcpv6_type::confirm:
        case dhcpv6_type::rebind:
        case dhcpv6_type::information_request:
            return std::nullopt;
        default: {
            byte_writer out;
            out.u8(std::to_underlying(dhcpv6_type::reply)).bytes(inner.subspan(1, 3));
            put_option(out, dhcpv6_code::server_id, server_id(iface));
            if (const auto client = dhcpv6_options{inner.subspan(4)}.find(dhcpv6_code::client_id);
                client && client->size() <= max_duid_size)
                put_option(out, dhcpv6_code::client_id, *client);
            put_status(out, dhcpv6_status::use_multicast);
            return out.take();
        }
        }
    }

    auto reply = handle_inner(iface, inner, origin, !levels.empty());
    if (!reply)
        return std::nullopt;
    ulog(LOG_DEBUG, "Sending a DHCPv6-%s on %s\n", levels.empty() ? "reply" : "relay-reply", iface.name.c_str());
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
        byte_writer out;
        out.u8(std::to_underlying(dhcpv6_type::relay_reply)).bytes(it->header.subspan(1));
        out.bytes(it->before);
        put_option(out, dhcpv6_code::relay_message, *reply);
        out.bytes(it->after);
        reply = out.take();
    }
    return reply;
}

std::optional<byte_vector> dhcpv6_server::handle_inner(dorozo_interface& iface, byte_view message,
                                                       const dhcpv6_origin& origin, bool /*relayed*/) {
    message_state state;
    state.type = static_cast<dhcpv6_type>(message[0]);
    state.options = dhcpv6_options{message.subspan(dhcpv6_header_size)};
    state.origin = origin;
    state.now = hooks_.now();

    const byte_vector our_id = server_id(iface);
    if (const auto id = state.options.find(dhcpv6_code::server_id); id && !std::ranges::equal(*id, our_id))
        return std::nullopt;
    const auto client = state.options.find(dhcpv6_code::client_id);
    if (client && std::ranges::equal(*client, our_id))
        return std::nullopt;

    const bool information = state.type == dhcpv6_type::information_request;
    byte_writer ia_part;
    if (!information) {
        if (!handle_ia(iface, state, ia_part) || state.ignore)
            return std::nullopt;
        if ((state.type == dhcpv6_type::confirm || state.type == dhcpv6_type::rebind) && !state.produced)
            return std::nullopt;
        if (state.type == dhcpv6_type::confirm || state.type == dhcpv6_type::release ||
            state.type == dhcpv6_type::decline)
            put_status(ia_part, state.confirm_failed ? dhcpv6_status::not_on_link : dhcpv6_status::success);
        hooks_.bindings_changed();
    }

    const interface_settings& settings = iface.settings;
    byte_writer out;
    const bool advertise = state.type == dhcpv6_type::solicit && !state.rapid_commit;
    out.u8(std::to_underlying(advertise ? dhcpv6_type::advertise : dhcpv6_type::reply)).bytes(message.subspan(1, 3));
    put_option(out, dhcpv6_code::server_id, our_id);
    if (client && client->size() <= max_duid_size)
        put_option(out, dhcpv6_code::client_id, *client);
    {
        const dhcpv6_option_scope option{out, information ? dhcpv6_code::inf_max_rt : dhcpv6_code::sol_max_rt};
        out.u32(max_rt);
    }
    if (state.rapid_commit)
        put_option(out, dhcpv6_code::rapid_commit);

    std::vector<ip_address> dns = settings.dns;
    if (dns.empty())
        if (const auto own = dorozo_get_dns_address(iface, state.now, [&] { return hooks_.link_local(iface); }))
            dns.push_back(*own);
    if (!dns.empty()) {
        const dhcpv6_option_scope option{out, dhcpv6_code::dns_servers};
        for (const ip_address& server : dns)
            out.bytes(server.bytes());
    }
    byte_vector search = settings.search;
    if (search.empty()) {
        const std::string domain = hooks_.resolver_domain();
        if (!domain.empty())
            search = encode_dns_name(domain).value_or(byte_vector{});
    }
    if (!search.empty())
        put_option(out, dhcpv6_code::domain_list, search);

    if (information) {
        const dhcpv6_option_scope option{out, dhcpv6_code::information_refresh_time};
        out.u32(information_refresh);
    } else {
        out.bytes(ia_part.view());
    }
    out.bytes(settings.dhcpv6_raw);

    if (settings.ntp.count > 0 && oro_lists(state.options, dhcpv6_code::ntp_server))
        put_option(out, dhcpv6_code::ntp_server, settings.ntp.suboptions);
    if (!settings.ntp.ipv6.empty() && oro_lists(state.options, dhcpv6_code::sntp_servers)) {
        const dhcpv6_option_scope option{out, dhcpv6_code::sntp_servers};
        for (const ip_address& server : settings.ntp.ipv6)
            out.bytes(server.bytes());
    }
    if (oro_lists(state.options, dhcpv6_code::encrypted_dns)) {
        for (const dnr_record& record : settings.dnr) {
            if (record.ipv6.empty() && !record.ipv4.empty())
                continue;
            const dhcpv6_option_scope option{out, dhcpv6_code::encrypted_dns};
            out.u16(record.priority).u16(static_cast<uint16_t>(record.adn.size())).bytes(record.adn);
            if (!record.ipv6.empty() || !record.svc_params.empty()) {
                out.u16(static_cast<uint16_t>(record.ipv6.size() * ipv6_address_size));
                for (const ip_address& address : record.ipv6)
                    out.bytes(address.bytes());
                out.bytes(record.svc_params);
            }
        }
    }
    if (const auto arch = state.options.find(dhcpv6_code::client_architecture); arch && arch->size() >= 2) {
        const uint16_t first = byte_reader{*arch}.u16();
        const boot_url* chosen = nullptr;
        for (const boot_url& url : globals_.boot_urls) {
            if (url.arch == first) {
                chosen = &url;
                break;
            }
            if (!url.arch && !chosen)
                chosen = &url;
        }
        if (chosen && chosen->arch != first)
            for (const boot_url& url : globals_.boot_urls)
                if (url.arch == first)
                    chosen = &url;
        if (chosen)
            out.bytes(chosen->option);
    }
    if (!globals_.tz.posix.empty() && oro_lists(state.options, dhcpv6_code::posix_timezone))
        put_option(out, dhcpv6_code::posix_timezone, bytes_of(globals_.tz.posix));
    if (!globals_.tz.name.empty() && oro_lists(state.options, dhcpv6_code::tzdb_timezone))
        put_option(out, dhcpv6_code::tzdb_timezone, bytes_of(globals_.tz.name));
    if (!settings.captive_portal_uri.empty())
        put_option(out, dhcpv6_code::captive_portal, bytes_of(settings.captive_portal_uri));
    if (out.size() > UINT16_MAX)
        return std::nullopt;
    return out.take();
}

namespace {

const static_lease* find_static_lease(const server_globals& globals, byte_view duid, uint32_t iaid,
                                      const std::optional<mac_address>& mac) {
    for (const static_lease& lease : globals.leases)
        for (const configured_duid& entry : lease.duids)
            if (entry.iaid == iaid && std::ranges::equal(entry.bytes, duid))
                return &lease;
    const static_lease* last = nullptr;
    for (const static_lease& lease : globals.leases)
        for (const configured_duid& entry : lease.duids)
            if (!entry.iaid && std::ranges::equal(entry.bytes, duid))
                last = &lease;
    if (last || !mac)
        return last;
    for (const static_lease& lease : globals.leases)
        if (std::ranges::contains(lease.macs, *mac))
            return &lease;
    return nullptr;
}

bool lease_names_client(const static_lease& lease, byte_view duid, uint32_t iaid) {
    return std::ranges::any_of(lease.duids, [&](const configured_duid& entry) {
        return std::ranges::equal(entry.bytes, duid) && (!entry.iaid || entry.iaid == iaid);
    });
}

struct requested_item {
    bool prefix = false;
    ip_address address;
    uint8_t length = 128;
};

// What the client lists in an IA. "::" only hints at a length, and is left out.
std::vector<requested_item> listed_items(byte_view ia_options) {
    std::vector<requested_item> items;
    for (const dhcpv6_option& option : dhcpv6_options{ia_options}) {
        byte_reader in{option.data};
        requested_item item;
        if (option.code == dhcpv6_code::ia_address && option.data.size() >= ia_address_size) {
            item = {false, read_ipv6_address(in), 128};
        } else if (option.code == dhcpv6_code::ia_prefix && option.data.size() >= ia_prefix_size) {
            in.skip(8);
            const uint8_t length = in.u8();
            item = {true, read_ipv6_address(in), length};
        } else {
            continue;
        }
        if (!item.address.is_unspecified())
            items.push_back(item);
    }
    return items;
}

bool on_link(std::span<const requested_item> items, std::span<const prefix_use> prefixes) {
    return std::ranges::all_of(items, [&](const requested_item& item) {
        return std::ranges::any_of(prefixes, [&](const prefix_use& use) {
            if (item.prefix)
                return item.length >= use.delegation &&
                       ip_prefix{use.prefix.address, use.delegation}.contains(item.address);
            return use.prefix.contains(item.address);
        });
    });
}

// An IA_NA or IA_PD of the client's message.
struct ia_request {
    dhcpv6_code code{};
    bool pd = false;
    uint32_t iaid = 0;
    byte_view options;
    std::vector<requested_item> items;

    [[nodiscard]] uint8_t kind() const { return pd ? binding_pd : binding_na; }
    [[nodiscard]] const char* name() const { return pd ? "IA_PD" : "IA_NA"; }
    [[nodiscard]] dhcpv6_status unavailable() const {
        return pd ? dhcpv6_status::no_prefix_available : dhcpv6_status::no_addresses_available;
    }
};

std::optional<ia_request> read_ia(const dhcpv6_option& option) {
    if (option.code != dhcpv6_code::ia_na && option.code != dhcpv6_code::ia_pd)
        return std::nullopt;
    if (option.data.size() < ia_header_size)
        return std::nullopt;
    ia_request ia{.code = option.code,
                  .pd = option.code == dhcpv6_code::ia_pd,
                  .iaid = byte_reader{option.data}.u32(),
                  .options = option.data.subspan(ia_header_size)};
    ia.items = listed_items(ia.options);
    return ia;
}

struct delegation_request {
    uint8_t length = default_pd_length;
    uint64_t hint = 0; // the second word of the prefix that the client asked for
};

// What the client's last IA Prefix with a length asks for, within the interface's bounds.
delegation_request requested_delegation(byte_view ia_options, const interface_settings& settings) {
    delegation_request wanted;
    for (const dhcpv6_option& sub : dhcpv6_options{ia_options}) {
        if (sub.code != dhcpv6_code::ia_prefix || sub.data.size() < ia_prefix_size || sub.data[8] == 0)
            continue;
        wanted.length = sub.data[8];
        wanted.hint = byte_reader{sub.data.subspan(9 + 4)}.u32();
    }
    const uint8_t requested = wanted.length;
    if (wanted.length > 63)
        wanted.length = 64;
    if (wanted.length < settings.dhcpv6_pd_min_len)
        wanted.length = static_cast<uint8_t>(settings.dhcpv6_pd_min_len);
    if (wanted.length != requested && requested <= 64)
        ulog(LOG_INFO, "clamping requested PD from %d to %d\n", requested, wanted.length);
    return wanted;
}

// What the client listed and is not given again, with lifetimes of zero, so that it stops using them.
void put_withdrawn(byte_writer& out, std::span<const requested_item> items, std::span<const requested_item> offered) {
    for (const requested_item& item : items) {
        const bool current = std::ranges::any_of(
            offered, [&](const requested_item& o) { return o.address == item.address && o.length == item.length; });
        if (current)
            continue;
        if (item.prefix) {
            const dhcpv6_option_scope sub{out, dhcpv6_code::ia_prefix};
            out.u32(0).u32(0).u8(item.length).bytes(item.address.bytes());
        } else {
            const dhcpv6_option_scope sub{out, dhcpv6_code::ia_address};
            out.bytes(item.address.bytes()).u32(0).u32(0);
        }
    }
}

// The body of the IA for a binding: T1 and T2, an address or prefix from each usable prefix with its lifetimes, and
// on a Renew or Rebind what the client holds no more. The binding's lifetimes follow those given. `shown` gets the
// addresses and prefixes, for the log.
void put_leases(byte_writer& out, const ia_request& ia, dhcpv6_binding& b, const interface_settings& settings,
                std::span<const prefix_use> prefixes, dhcpv6_type type, int64_t now, std::string& shown) {
    const uint32_t leasetime = b.leasetime != 0 ? b.leasetime : settings.leasetime;
    uint32_t p = min_lifetime(leasetime, settings.max_preferred_lifetime);
    uint32_t v = min_lifetime(leasetime, settings.max_valid_lifetime);
    byte_writer items_out;
    std::vector<requested_item> offered;
    const prefix_use* preferred = nullptr;
    for (const prefix_use& use : prefixes) {
        if (!preferred || use.preferred_end > preferred->preferred_end ||
            (use.preferred_end == preferred->preferred_end && use.prefix.address > preferred->prefix.address))
            preferred = &use;
    }
    for (const prefix_use& use : prefixes) {
        uint32_t valid =
            min_lifetime(min_lifetime(remaining(use.valid_end, now), settings.max_valid_lifetime), leasetime);
        uint32_t pref =
            min_lifetime(min_lifetime(remaining(use.preferred_end, now), settings.max_preferred_lifetime), leasetime);
        pref = std::min(pref, valid);
        if (ia.pd) {
            if (use.delegation >= b.length)
                continue;
            const ip_prefix delegated = delegated_prefix(use, b);
            const dhcpv6_option_scope sub{items_out, dhcpv6_code::ia_prefix};
            items_out.u32(pref).u32(valid).u8(b.length).bytes(delegated.address.bytes());
            offered.push_back({true, delegated.address, b.length});
            append_printf(shown, " %s/%u", delegated.address.to_string().c_str(), b.length);
        } else {
            if (!settings.dhcpv6_assignall && &use != preferred && use.prefix.length <= 64)
                continue;
            const ip_address address = host_address(use.prefix, b.assigned);
            const dhcpv6_option_scope sub{items_out, dhcpv6_code::ia_address};
            items_out.bytes(address.bytes()).u32(pref).u32(valid);
            offered.push_back({false, address, 128});
            append_printf(shown, " %s/%u", address.to_string().c_str(), 128U);
        }
        if (pref != 0) {
            p = std::min(p, pref);
            v = std::min(v, valid);
        }
    }
    if (b.valid_until != 0) {
        b.valid_until = end_of(v, now);
        b.preferred_until = end_of(p, now);
    }
    out.u32(ia.iaid).u32(fraction(p, 5)).u32(fraction(p, 8)).bytes(items_out.view());
    if (type == dhcpv6_type::renew || type == dhcpv6_type::rebind)
        put_withdrawn(out, ia.items, offered);
}

void log_ia(dhcpv6_type type, const ia_request& ia, byte_view duid, const dorozo_interface& iface, dhcpv6_status status,
            std::string_view shown = {}) {
    ulog(LOG_INFO, "DHCPV6 %s %s from %s on %s: %s%s\n", message_name(type), ia.name(), to_hex(duid).c_str(),
         iface.name.c_str(), status_text(status), std::string{shown}.c_str());
}

} // namespace

void dhcpv6_server::read_client(message_state& state) {
    const auto client = state.options.find(dhcpv6_code::client_id);
    state.duid = client.value_or(byte_view{});
    if (state.duid.size() == 14 && byte_reader{state.duid}.u16() == std::to_underlying(duid_type::link_layer_time))
        state.mac = byte_reader{state.duid.subspan(8)}.object<mac_address>();
    else if (state.duid.size() == 10 && byte_reader{state.duid}.u16() == std::to_underlying(duid_type::link_layer))
        state.mac = byte_reader{state.duid.subspan(4)}.object<mac_address>();
    state.accept_reconf = state.options.find(dhcpv6_code::reconfigure_accept).has_value();
    state.rapid_commit =
        state.type == dhcpv6_type::solicit && state.options.find(dhcpv6_code::rapid_commit).has_value();
    if (const auto fqdn = state.options.find(dhcpv6_code::client_fqdn);
        fqdn && fqdn->size() >= 2 && fqdn->size() <= 255) {
        byte_reader in{fqdn->subspan(1)};
        if (const auto name = read_dns_name(in))
            state.fqdn = std::string{split_once(*name, '.').head};
    }
}

binding_list::iterator dhcpv6_server::take_binding(dorozo_interface& iface, const message_state& state, uint8_t kind,
                                                   uint32_t iaid, const static_lease* lease) {
    auto binding = iface.bindings.end();
    for (auto it = iface.bindings.begin(); it != iface.bindings.end();) {
        const auto current = it++;
        if (current->is_border() || current->flags != kind || current->expired(state.now) ||
            !std::ranges::equal(current->duid, state.duid))
            continue;
        if (current->iaid == iaid) {
            if (!lease || current->lease == lease) {
                binding = current;
            } else {
                free_binding(iface, current);
            }
        } else if (kind == binding_na && lease && current->lease == lease &&
                   lease_names_client(*lease, state.duid, iaid)) {
            free_binding(iface, current);
        }
    }
    if (binding != iface.bindings.end()) {
        install_routes(iface, *binding, false);
        uloop_timeout_cancel(binding->reconf_timer);
        binding->reconf_count = 0;
        binding->reconf_waived = false;
        binding->peer = state.origin.peer;
    }
    return binding;
}

binding_list::iterator dhcpv6_server::make_binding(dorozo_interface& iface, message_state& state, uint8_t kind,
                                                   uint32_t iaid, uint8_t length, uint64_t hint,
                                                   const static_lease* lease) {
    binding_list fresh;
    dhcpv6_binding& made = fresh.emplace_back();
    made.duid.assign(state.duid.begin(), state.duid.end());
    made.iaid = iaid;
    made.length = length;
    made.peer = state.origin.peer;
    made.flags = kind;
    made.valid_until = made.preferred_until = state.now;
    if (state.key) {
        made.reconf_key = *state.key;
    } else {
        hooks_.random_bytes(made.reconf_key);
        state.key = made.reconf_key;
    }
    bool placed = false;
    const auto node = fresh.begin();
    if (kind == binding_pd) {
        for (; made.length <= 64; ++made.length) {
            placed = place_pd(iface, fresh, node, hint);
            if (placed)
                break;
        }
    } else {
        made.assigned = lease && lease->has_hostid ? lease->hostid : 0;
        placed = place_na(iface, fresh, node);
    }
    if (!placed)
        return iface.bindings.end();
    if (lease) {
        node->lease = lease;
        node->leasetime = lease->leasetime;
        if (!lease->hostname.empty()) {
            node->hostname = lease->hostname;
            node->hostname_valid = true;
        }
    }
    return node;
}

void dhcpv6_server::settle_binding(dorozo_interface& iface, const message_state& state, dhcpv6_binding& b,
                                   dhcpv6_status status) {
    if (state.type == dhcpv6_type::solicit && !state.rapid_commit) {
        b.bound = false;
        b.valid_until = state.now + tentative_hold;
    } else if (status == dhcpv6_status::success) {
        if (state.type != dhcpv6_type::renew) {
            if (state.fqdn && !(b.lease && !b.lease->hostname.empty())) {
                b.hostname = *state.fqdn;
                b.hostname_valid = valid_hostname(b.hostname);
            }
            b.accept_reconf = state.accept_reconf;
        }
        b.bound = true;
        install_routes(iface, b, true);
    }
}

bool dhcpv6_server::handle_ia(dorozo_interface& iface, message_state& state, byte_writer& out) {
    const interface_settings& settings = iface.settings;
    const int64_t now = state.now;
    read_client(state);
    if (state.duid.size() < min_duid_size || state.duid.size() > max_duid_size)
        return true;

    const std::vector<prefix_use> prefixes = usable_prefixes(iface, now, true);

    for (const dhcpv6_option& option : state.options) {
        const auto ia = read_ia(option);
        if (!ia)
            continue;

        const static_lease* lease = find_static_lease(globals_, state.duid, ia->iaid, state.mac);
        if (lease && lease->hostid_ignore) {
            state.ignore = true;
            return true;
        }
        const delegation_request wanted =
            ia->pd ? requested_delegation(ia->options, settings) : delegation_request{.length = 128};
        auto binding = take_binding(iface, state, ia->kind(), ia->iaid, lease);

        dhcpv6_status status = dhcpv6_status::success;
        const bool may_create = state.type == dhcpv6_type::solicit || state.type == dhcpv6_type::request ||
                                state.type == dhcpv6_type::rebind;
        const bool dynamic = (settings.dynamicdhcp && !settings.pool_invalid) || (!ia->pd && lease);
        const bool kind_enabled = ia->pd ? settings.dhcpv6_pd : settings.dhcpv6_na;

        if (state.type == dhcpv6_type::confirm) {
            if (ia->pd || ia->items.empty())
                continue;
            state.produced = true;
            const bool confirmed = on_link(ia->items, prefixes);
            state.confirm_failed = state.confirm_failed || !confirmed;
            log_ia(state.type, *ia, state.duid, iface, confirmed ? dhcpv6_status::success : dhcpv6_status::not_on_link);
            continue;
        }

        if (binding == iface.bindings.end() && may_create && dynamic && kind_enabled) {
            binding = make_binding(iface, state, ia->kind(), ia->iaid, wanted.length, wanted.hint, lease);
            if (binding == iface.bindings.end())
                status = ia->unavailable();
        } else if (binding == iface.bindings.end() && may_create) {
            status = ia->unavailable();
        }

        const bool have = binding != iface.bindings.end();
        bool keep = have;
        if (have) {
            if (prefixes.empty()) {
                status = ia->unavailable();
            } else if (state.type == dhcpv6_type::request && !on_link(ia->items, prefixes)) {
                status = dhcpv6_status::not_on_link;
                keep = false;
            } else if (state.type == dhcpv6_type::release) {
                install_routes(iface, *binding, false);
                binding->bound = false;
                binding->valid_until = now - 1;
                state.produced = true;
                log_ia(state.type, *ia, state.duid, iface, status);
                continue;
            } else if (state.type == dhcpv6_type::decline) {
                binding->bound = false;
                if (!ia->pd) {
                    if (binding->lease && binding->lease->has_hostid && binding->lease->hostid == binding->assigned) {
                        binding->valid_until = now - 1;
                    } else {
                        std::ranges::fill(binding->duid, 0);
                        binding->lease = nullptr;
                        binding->valid_until = now + quarantine_time;
                    }
                }
                state.produced = true;
                log_ia(state.type, *ia, state.duid, iface, status);
                continue;
            } else if (!state.reconf_offered && state.accept_reconf && state.type != dhcpv6_type::rebind) {
                state.reconf_offered = true;
                put_option(out, dhcpv6_code::reconfigure_accept);
                if (state.type == dhcpv6_type::request)
                    put_auth(out, auth_carries_key, binding->reconf_key);
            }
        } else if (!may_create || state.type == dhcpv6_type::rebind) {
            status = dhcpv6_status::no_binding;
        }

        std::string shown;
        state.produced = true;
        {
            const dhcpv6_option_scope scope{out, ia->code};
            if (status != dhcpv6_status::success || !have) {
                out.u32(ia->iaid).u32(0).u32(0);
                put_status(out, status);
            } else {
                put_leases(out, *ia, *binding, settings, prefixes, state.type, now, shown);
            }
            if (!have && (state.type == dhcpv6_type::renew || state.type == dhcpv6_type::rebind))
                put_withdrawn(out, ia->items, {});
        }
        log_ia(state.type, *ia, state.duid, iface, status, shown);

        if (!have)
            continue;
        if (!keep) {
            free_binding(iface, binding);
            continue;
        }
        settle_binding(iface, state, *binding, status);
    }
    return true;
}

} // namespace vx::dorozo
