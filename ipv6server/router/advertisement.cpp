#include "ipv6server/router/advertisement.h"

#include "core/ipv6/dns_name.h"
#include "core/ipv6/neighbour_discovery.h"
#include "core/text.h"
#include "core/ulog.h"

#include <algorithm>

namespace vx::dorozo {
namespace {

using std::chrono::milliseconds;

constexpr uint32_t lifetime_cap = 5400;
constexpr uint32_t disappeared_lifetime = 5400;
constexpr milliseconds initial_interval_cap{16000};
constexpr uint32_t equal_bounds_range_ms = 500;
constexpr uint8_t max_prefix_length = 96;
constexpr uint16_t max_scaled_lifetime = 65528;
constexpr uint32_t max_router_lifetime = 65535;

struct candidate {
    const dorozo_address* address = nullptr; // null for a stale entry of the list
    ip_address prefix;
    uint8_t length = 0;
    uint32_t preferred = 0;
    uint32_t valid = 0;
};

uint8_t pio_length(uint8_t length) {
    return std::max<uint8_t>(length, 64);
}

std::string show(const ip_address& address, unsigned length) {
    return strprintf("%s/%u", address.to_string().c_str(), length);
}

uint8_t preference_bits(int preference) {
    if (preference > 0)
        return std::to_underlying(ra_preference::high);
    if (preference < 0)
        return std::to_underlying(ra_preference::low);
    return std::to_underlying(ra_preference::medium);
}

// Keeps the list of announced prefixes in step with one that is announced with lifetimes.
void note_current(pio_state& pio, const announced_prefix& entry, std::string_view ifname) {
    const std::string name{ifname};
    for (announced_prefix& known : pio.list) {
        if (known.prefix == entry.prefix && known.length == entry.length) {
            if (known.stale_since != 0) {
                ulog(LOG_WARNING, "rfc9096: %s: renew %s\n", name.c_str(), show(known.prefix, known.length).c_str());
                known.stale_since = 0;
                pio.changed = true;
            }
            return;
        }
    }
    for (announced_prefix& known : pio.list) {
        const unsigned common = std::min(known.length, entry.length);
        if (known.prefix.masked(common) == entry.prefix.masked(common)) {
            ulog(LOG_WARNING, "rfc9096: %s: changed %s -> %s\n", name.c_str(), show(known.prefix, known.length).c_str(),
                 show(entry.prefix, entry.length).c_str());
            known = entry;
            pio.changed = true;
            return;
        }
    }
    ulog(LOG_INFO, "rfc9096: %s: add %s\n", name.c_str(), show(entry.prefix, entry.length).c_str());
    pio.list.push_back(entry);
    pio.changed = true;
}

void note_stale(pio_state& pio, const announced_prefix& entry, int64_t expiry, std::string_view ifname) {
    for (announced_prefix& known : pio.list) {
        if (known.prefix == entry.prefix && known.length == entry.length && known.stale_since == 0) {
            known.stale_since = expiry;
            pio.changed = true;
            ulog(LOG_WARNING, "rfc9096: %s: stale %s\n", std::string{ifname}.c_str(),
                 show(known.prefix, known.length).c_str());
        }
    }
}

void put_pio(byte_writer& out, const ip_address& prefix, uint8_t length, uint8_t flags, uint32_t valid,
             uint32_t preferred) {
    const nd_option_scope option{out, nd_code::prefix_information};
    out.u8(pio_length(length)).u8(flags).u32(valid).u32(preferred).u32(0).bytes(prefix.bytes());
}

struct pio_option {
    ip_address prefix;
    uint8_t length;
    uint8_t flags;
    uint32_t valid;
    uint32_t preferred;
};

milliseconds next_interval(const interface_settings& settings, uint32_t max_interval, uint32_t random, unsigned sent) {
    const uint64_t minimum = settings.ra_mininterval;
    uint64_t range_ms = equal_bounds_range_ms;
    if (max_interval > minimum)
        range_ms = (max_interval - minimum) * uint64_t{1000};
    // A negative draw counts as positive; done in unsigned arithmetic, which cannot overflow.
    const uint32_t magnitude = static_cast<int32_t>(random) < 0 ? 0U - random : random;
    milliseconds delay{static_cast<int64_t>(minimum * 1000 + magnitude % range_ms)};
    if (sent <= 1)
        delay = std::min(delay, initial_interval_cap);
    return delay;
}

// Forgets the prefixes whose time as stale ones is over.
void clear_expired(pio_state& pio, int64_t now, const std::string& ifname) {
    std::erase_if(pio.list, [&](const announced_prefix& entry) {
        if (entry.stale_since == 0 || entry.stale_since >= now)
            return false;
        ulog(LOG_INFO, "rfc9096: %s: clear expired %s\n", ifname.c_str(), show(entry.prefix, entry.length).c_str());
        pio.changed = true;
        return true;
    });
}

void clear_duplicates(pio_state& pio, const std::string& ifname) {
    for (auto it = pio.list.begin(); it != pio.list.end(); ++it) {
        if (std::find(pio.list.begin(), it, *it) != it) {
            ulog(LOG_WARNING, "rfc9096: %s: clear duplicated %s\n", ifname.c_str(),
                 show(it->prefix, it->length).c_str());
            it = std::prev(pio.list.erase(it));
            pio.changed = true;
        }
    }
}

// Whether the kernel has a default route. Each address learns the delegated prefix that it came from, as an
// unreachable route on "lo" shows it.
bool scan_routes(std::span<const kernel_route> routes, std::vector<dorozo_address>& addresses) {
    bool have_default = false;
    for (const kernel_route& route : routes) {
        if (route.destination.length == 0 && route.device != "lo")
            have_default = true;
        const uint8_t length = route.destination.length;
        if (route.device == "lo" && (route.flags & route_flags_unreachable) == route_flags_unreachable && length != 0) {
            for (dorozo_address& address : addresses) {
                if (address.prefix_length <= 64 && address.prefix_length >= length &&
                    route.destination.contains(address.address)) {
                    address.dprefix = length;
                    break;
                }
            }
        }
    }
    return have_default;
}

// The prefix options to send, and what they tell of the router's other lifetimes.
struct prefix_plan {
    std::vector<pio_option> pios;
    uint32_t dns_lifetime = 0;
    uint32_t min_valid = infinite_lifetime32;
    bool have_public = false;
};

// Each address's prefix, and each prefix announced before that is gone (with lifetimes of zero). The list of
// announced prefixes follows.
prefix_plan plan_prefixes(const ra_input& input, std::span<const dorozo_address> addresses, pio_state& pio,
                          bool pd_preferred) {
    const interface_settings& settings = input.settings;
    const int64_t now = input.now;
    const std::string ifname{input.ifname};

    std::vector<candidate> candidates;
    for (const dorozo_address& address : addresses)
        candidates.push_back({&address, address.address.masked(address.prefix_length), address.prefix_length, 0, 0});
    for (const announced_prefix& entry : pio.list) {
        const bool present = std::ranges::any_of(addresses, [&](const dorozo_address& address) {
            return address.address.masked(address.prefix_length) == entry.prefix &&
                   pio_length(address.prefix_length) == entry.length;
        });
        if (!present)
            candidates.push_back({nullptr, entry.prefix, entry.length, 0, disappeared_lifetime});
    }

    prefix_plan plan{.have_public = settings.ra_default > 1};
    for (candidate& entry : candidates) {
        if (entry.address) {
            const dorozo_address& address = *entry.address;
            if (address.prefix_length > max_prefix_length || remaining(address.valid_end, now) == 0) {
                ulog(LOG_INFO, "Address %s (prefix %d, valid-lifetime %u) not suitable as RA prefix on %s\n",
                     address.address.to_string().c_str(), address.prefix_length, remaining(address.valid_end, now),
                     ifname.c_str());
                continue;
            }
            if (!settings.passes_filter(address.address)) {
                ulog(LOG_INFO, "Address %s filtered out as RA prefix on %s\n", address.address.to_string().c_str(),
                     ifname.c_str());
                continue;
            }
            entry.preferred = remaining(address.preferred_end, now);
            entry.valid = remaining(address.valid_end, now);
        } else if (!settings.passes_filter(entry.prefix)) {
            continue;
        }
        // A prefix that has gone counts like the others, with lifetimes no longer than the configured ones.
        entry.preferred = std::min(entry.preferred, settings.max_preferred_lifetime);
        entry.valid = std::min(entry.valid, settings.max_valid_lifetime);
        entry.preferred = std::min(entry.preferred, entry.valid);
        if ((entry.valid != 0 && !entry.prefix.is_unique_local()) || settings.ra_default != 0)
            plan.have_public = true;
        if (!entry.prefix.is_unique_local())
            plan.dns_lifetime = std::max(plan.dns_lifetime, entry.valid);
        plan.min_valid = std::min(plan.min_valid, entry.valid);

        uint8_t flags = 0;
        if (!settings.ra_offlink)
            flags |= pio_flag_on_link;
        if (settings.ra_slaac && entry.length <= 64)
            flags |= pio_flag_autonomous;
        if (settings.ra_advrouter)
            flags |= pio_flag_router_address;
        if (pd_preferred)
            flags |= pio_flag_pd_preferred;

        const announced_prefix listed{entry.prefix, pio_length(entry.length), 0};
        uint32_t valid = entry.valid;
        uint32_t preferred = entry.preferred;
        if (!entry.address || entry.preferred == 0) {
            valid = preferred = 0;
            note_stale(pio, listed, now + settings.max_valid_lifetime, ifname);
        } else {
            note_current(pio, listed, ifname);
        }

        auto same = std::ranges::find_if(plan.pios, [&](const pio_option& option) {
            return option.prefix == entry.prefix && option.length == entry.length;
        });
        if (same != plan.pios.end()) {
            same->valid = valid;
            same->preferred = preferred;
        } else {
            plan.pios.push_back({entry.prefix, entry.length, flags, valid, preferred});
        }
    }
    return plan;
}

// The router's lifetime as a default router: none without a default route, or without a public prefix.
uint32_t router_lifetime(bool have_default, bool have_public, uint32_t lifetime, const std::string& ifname) {
    if (have_default && have_public)
        return std::min(lifetime, max_router_lifetime);
    if (!have_default) {
        ulog(LOG_WARNING, "No default route present, setting ra_lifetime to 0!\n");
    } else {
        ulog(LOG_WARNING,
             "A default route is present but there is no public prefix on %s thus we announce no default route by "
             "setting ra_lifetime to 0!\n",
             ifname.c_str());
    }
    return 0;
}

// A route to each delegated prefix that an address came from.
void put_routes(byte_writer& out, const ra_input& input, std::span<const dorozo_address> addresses,
                uint8_t preference) {
    const interface_settings& settings = input.settings;
    const std::string ifname{input.ifname};
    for (const dorozo_address& address : addresses) {
        if (address.dprefix == 0 || address.dprefix >= 64)
            continue;
        const uint32_t valid = remaining(address.valid_end, input.now);
        if (valid == 0) {
            ulog(LOG_INFO, "Address %s (dprefix %d, valid-lifetime %u) not suitable as RA route on %s\n",
                 address.address.to_string().c_str(), address.dprefix, valid, ifname.c_str());
            continue;
        }
        if (!settings.passes_filter(address.address)) {
            ulog(LOG_INFO, "Address %s filtered out as RA route on %s\n", address.address.to_string().c_str(),
                 ifname.c_str());
            continue;
        }
        const nd_option_scope route{out, nd_code::route_information};
        out.u8(address.dprefix)
            .u8(preference)
            .u32(std::min(valid, settings.max_valid_lifetime))
            .bytes(address.address.masked(address.dprefix).bytes());
    }
}

// The name servers and search domains, configured or else this router's own, and the encrypted resolvers.
void put_dns(byte_writer& out, const ra_input& input, uint32_t dns_lifetime) {
    const interface_settings& settings = input.settings;
    if (settings.ra_dns) {
        std::vector<ip_address> servers = settings.dns;
        if (servers.empty() && input.dns_address)
            servers.push_back(*input.dns_address);
        if (!servers.empty()) {
            const nd_option_scope rdnss{out, nd_code::dns_servers};
            out.u16(0).u32(dns_lifetime);
            for (const ip_address& server : servers)
                out.bytes(server.bytes());
        }
        byte_vector search = settings.search;
        if (search.empty() && !input.resolver_domain.empty()) {
            if (const auto name = encode_dns_name(input.resolver_domain))
                search = *name;
        }
        if (!search.empty()) {
            const nd_option_scope dnssl{out, nd_code::dns_search_list};
            out.u16(0).u32(dns_lifetime).bytes(search);
        }
    }
}

void put_encrypted_dns(byte_writer& out, const interface_settings& settings, uint32_t dns_lifetime) {
    for (const dnr_record& record : settings.dnr) {
        const nd_option_scope option{out, nd_code::encrypted_dns};
        out.u16(record.priority).u32(record.lifetime.value_or(dns_lifetime));
        out.u16(static_cast<uint16_t>(record.adn.size())).bytes(record.adn);
        if (!record.ipv6.empty() || !record.svc_params.empty()) {
            out.u16(static_cast<uint16_t>(record.ipv6.size() * 16));
            for (const ip_address& address : record.ipv6)
                out.bytes(address.bytes());
            out.u16(static_cast<uint16_t>(record.svc_params.size())).bytes(record.svc_params);
        }
    }
}

} // namespace

std::optional<kernel_route> parse_ipv6_route_line(std::string_view line) {
    const std::vector<std::string_view> fields = split_words(line);
    if (fields.size() < 10 || fields[0].size() != 32)
        return std::nullopt;
    const auto destination = from_hex(fields[0]);
    const auto length = parse_number<uint8_t>(fields[1], 16);
    const auto flags = parse_number<uint32_t>(fields[8], 16);
    if (!destination || !length || !flags || *length > 128)
        return std::nullopt;
    return kernel_route{{*ip_address::from_bytes(*destination), *length}, *flags, std::string{fields[9]}};
}

ra_output ra_build_advertisement(const ra_input& input, pio_state& pio) {
    const interface_settings& settings = input.settings;
    const std::string ifname{input.ifname};
    const bool pd_preferred = input.dhcpv6_enabled && settings.dhcpv6_pd && settings.dhcpv6_pd_preferred;

    clear_expired(pio, input.now, ifname);
    std::vector<dorozo_address> addresses{input.addresses.begin(), input.addresses.end()};
    bool have_default = settings.ra_default != 0;
    if (settings.ra_default == 0 && !addresses.empty())
        have_default = scan_routes(input.routes, addresses);
    prefix_plan plan = plan_prefixes(input, addresses, pio, pd_preferred);
    clear_duplicates(pio, ifname);

    const uint32_t max_interval = std::min(settings.ra_maxinterval, plan.min_valid);
    ra_output output;
    output.delay = next_interval(settings, max_interval, input.random, input.sent);

    uint32_t lifetime = settings.ra_lifetime != 0 ? settings.ra_lifetime : settings.max_preferred_lifetime;
    if (lifetime != 0)
        lifetime = std::clamp(lifetime, std::min(max_interval, lifetime_cap), lifetime_cap);
    const uint32_t dns_lifetime = plan.dns_lifetime != 0 ? plan.dns_lifetime : lifetime;
    const uint32_t default_lifetime = router_lifetime(have_default, plan.have_public, lifetime, ifname);
    ulog(LOG_DEBUG, "Using a RA lifetime of %u seconds on %s\n", default_lifetime, ifname.c_str());

    if (!input.have_link_local) {
        ulog(LOG_NOTICE, "Skip sending a RA on %s as no link local address is available\n", ifname.c_str());
        return output;
    }

    const uint8_t preference = preference_bits(settings.ra_preference);
    byte_writer out;
    put_icmpv6_header(out, icmpv6_type::router_advertisement);
    uint8_t header_flags = settings.ra_flags | preference;
    if (pd_preferred)
        header_flags |= ra_flag_managed;
    out.u8(static_cast<uint8_t>(settings.ra_hoplimit != 0 ? settings.ra_hoplimit : std::max(input.device_hop_limit, 0)))
        .u8(header_flags)
        .u16(static_cast<uint16_t>(default_lifetime))
        .u32(settings.ra_reachabletime)
        .u32(settings.ra_retranstime);
    put_option(out, nd_code::source_link_address, input.hardware_address.bytes);
    {
        const nd_option_scope mtu{out, nd_code::mtu};
        out.u16(0).u32(settings.ra_mtu);
    }
    for (const pio_option& option : plan.pios)
        put_pio(out, option.prefix, option.length, option.flags, option.valid, option.preferred);
    put_routes(out, input, addresses, preference);
    put_dns(out, input, dns_lifetime);

    if (const auto& pref64 = settings.ra_pref64) {
        const uint32_t scaled = std::min<uint32_t>(align_up(lifetime, 8), max_scaled_lifetime);
        const nd_option_scope option{out, nd_code::pref64};
        out.u16(static_cast<uint16_t>(scaled | pref64->length_code)).bytes(pref64->bytes);
    }
    put_encrypted_dns(out, settings, dns_lifetime);
    {
        const nd_option_scope interval{out, nd_code::advertisement_interval};
        out.u16(0).u32(max_interval * 1000);
    }
    if (!settings.captive_portal_uri.empty())
        put_option(out, nd_code::captive_portal, bytes_of(settings.captive_portal_uri));

    output.message = out.take();
    return output;
}

std::optional<byte_vector> ra_rewrite_forwarded(byte_view received, const ra_forward_settings& target) {
    if (received.size() < router_advertisement_size)
        return std::nullopt;
    byte_vector copy{received.begin(), received.end()};
    const byte_view options = byte_view{copy}.subspan(router_advertisement_size);
    if (!nd_options{options}.well_formed()) {
        ulog(LOG_ERR, "Ingress RA packet option for relaying has incorrect length\n");
        return std::nullopt;
    }

    uint8_t flags = copy[5] | ra_flag_proxy;
    if (!target.dhcpv6_relay)
        flags = static_cast<uint8_t>((flags & ~(ra_flag_managed | ra_flag_other)) |
                                     (target.ra_flags & (ra_flag_managed | ra_flag_other)));
    copy[5] = flags;

    for (const nd_option& option : nd_options{options}) {
        const size_t at = offset_in(copy, option.data);
        switch (option.code) {
        case nd_code::source_link_address:
            if (option.units() != 1) {
                ulog(LOG_ERR, "Ingress RA packet option for relaying has incorrect length\n");
                return std::nullopt;
            }
            std::ranges::copy(target.hardware_address.bytes, copy.begin() + static_cast<ptrdiff_t>(at));
            break;
        case nd_code::prefix_information:
            if (option.units() != 4) {
                ulog(LOG_ERR, "Ingress RA packet option for relaying has incorrect length\n");
                return std::nullopt;
            }
            ulog(LOG_DEBUG, "RA forward: Rewriting RA PIO flags\n");
            copy[at + 1] &= static_cast<uint8_t>(~pio_flag_on_link);
            break;
        case nd_code::dns_servers: {
            if (option.units() <= 1 || !target.dns_configured)
                break;
            const size_t count = (option.data.size() - 6) / 16;
            for (size_t i = 0; i < count; ++i) {
                ip_address server;
                if (!target.dns.empty())
                    server = target.dns[std::min(i, target.dns.size() - 1)];
                else if (target.dns_address)
                    server = *target.dns_address;
                else
                    return std::nullopt;
                std::ranges::copy(server.bytes(), copy.begin() + static_cast<ptrdiff_t>(at + 6 + 16 * i));
            }
            break;
        }
        case nd_code::mtu: {
            if (option.units() != 1) {
                ulog(LOG_ERR, "Ingress RA packet option for relaying has incorrect length\n");
                return std::nullopt;
            }
            const uint32_t mtu = byte_reader{option.data.subspan(2)}.u32();
            if (target.ra_mtu != 0 && target.ra_mtu != mtu) {
                ulog(LOG_DEBUG, "Rewriting RA MTU from %u to %u on %.*s\n", mtu, target.ra_mtu,
                     static_cast<int>(target.ifname.size()), target.ifname.data());
                store(byte_span{copy}, at + 2, target.ra_mtu);
            }
            break;
        }
        default:
            break;
        }
    }
    return copy;
}

} // namespace vx::dorozo
