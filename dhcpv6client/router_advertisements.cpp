#include "dhcpv6client/router_advertisements.h"

#include "core/ipv6/dns_name.h"
#include "core/ipv6/neighbour_discovery.h"

#include <algorithm>

namespace vx::dhcpv6c {
namespace {

constexpr std::string_view unrestricted_portal = "urn:ietf:params:capport:unrestricted";

bool unusable_prefix(const ip_address& prefix) {
    return prefix.is_link_local() || prefix.is_loopback() || prefix.is_multicast();
}

std::optional<int16_t> route_priority(uint8_t flags, bool reserved_is_medium) {
    switch (static_cast<ra_preference>(flags & ra_preference_mask)) {
    case ra_preference::high:
        return route_priority_high;
    case ra_preference::low:
        return route_priority_low;
    case ra_preference::medium:
        return route_priority_medium;
    case ra_preference::reserved:
        if (reserved_is_medium)
            return route_priority_medium;
        return std::nullopt;
    }
    return std::nullopt;
}

struct advertisement_reader {
    client_state& state;
    const router_settings& settings;
    const ip_address& identifier;
    bool changed = false;
    uint32_t router_lifetime = 0;

    // A DNS entry lives no longer than its router. Capped before it is compared, the same advertisement twice is no
    // change.
    [[nodiscard]] uint32_t dns_lifetime(uint32_t lifetime) const {
        return settings.cap_dns_lifetime ? std::min(lifetime, router_lifetime) : lifetime;
    }

    void update(entry_list& list, const client_entry& entry) { changed |= list.update(entry, settings.hold_off); }

    void set(int32_t& parameter, int64_t value, int64_t low, int64_t high) {
        if (value >= low && value <= high && parameter != value) {
            parameter = static_cast<int32_t>(value);
            changed = true;
        }
    }

    void route_information(const nd_option& option, const ip_address& source) {
        byte_reader in{option.data};
        const uint8_t length = in.u8();
        const uint8_t flags = in.u8();
        const uint32_t lifetime = in.u32();
        const size_t prefix_bytes = in.remaining();
        // A prefix that the option has no room for is not made up from zeros.
        if (option.units() < 1 || option.units() > 3 || length > 128 || (length + 7u) / 8 > prefix_bytes)
            return;
        const auto priority = route_priority(flags, false);
        if (!priority)
            return;
        client_entry entry;
        std::ranges::copy(in.bytes(std::min(prefix_bytes, ipv6_address_size)), entry.target.bytes().begin());
        entry.target = entry.target.masked(length);
        if (unusable_prefix(entry.target))
            return;
        entry.router = source;
        entry.length = length;
        entry.priority = *priority;
        entry.valid = lifetime;
        update(state.ra_routes, entry);
    }

    void prefix_information(const nd_option& option) {
        if (option.units() != 4)
            return;
        byte_reader in{option.data};
        const uint8_t length = in.u8();
        const uint8_t flags = in.u8();
        const uint32_t valid = in.u32();
        const uint32_t preferred = in.u32();
        in.skip(4);
        const ip_address prefix = read_ipv6_address(in);
        if (!in.ok() || length > 128 || unusable_prefix(prefix) || preferred > valid)
            return;
        if ((flags & pio_flag_on_link) != 0 && !settings.point_to_point) {
            client_entry route;
            route.target = prefix.masked(length);
            route.length = length;
            route.priority = on_link_priority;
            route.valid = valid;
            route.preferred = preferred;
            update(state.ra_routes, route);
        }
        if ((flags & pio_flag_autonomous) != 0 && length == 64) {
            client_entry address;
            address.target = prefix.with_host(64, identifier);
            address.length = 64;
            address.valid = valid;
            address.preferred = preferred;
            update(state.ra_prefixes, address);
        }
    }

    void dns_servers(const nd_option& option, const ip_address& source) {
        if (option.units() < 3)
            return;
        byte_reader in{option.data};
        in.skip(2);
        const uint32_t lifetime = in.u32();
        while (in.remaining() >= ipv6_address_size) {
            client_entry server;
            server.router = source;
            server.target = read_ipv6_address(in);
            server.length = 128;
            server.valid = dns_lifetime(lifetime);
            update(state.ra_dns, server);
        }
    }

    void search_list(const nd_option& option, const ip_address& source) {
        if (option.units() < 2)
            return;
        byte_reader in{option.data};
        in.skip(2);
        const uint32_t lifetime = in.u32();
        while (!in.empty()) {
            const auto name = read_dns_name(in);
            if (!name)
                break;
            if (name->empty() || !is_plain_name(*name))
                continue;
            client_entry domain;
            domain.router = source;
            domain.aux = *name;
            domain.valid = dns_lifetime(lifetime);
            update(state.ra_search, domain);
        }
    }

    void captive_portal(const nd_option& option) {
        if (option.units() < 2)
            return;
        std::string_view uri = text_of(option.data);
        // The option is padded with zeros to its length: they are no part of the address.
        uri = uri.substr(0, uri.find('\0'));
        if (uri == unrestricted_portal || uri == state.portal_ra)
            return;
        state.portal_ra = uri;
        changed = true;
    }

    void read(const advertisement& message) {
        byte_reader in{message.data};
        in.skip(4);
        const uint8_t hop_limit = in.u8();
        const uint8_t flags = in.u8();
        router_lifetime = in.u16();
        const uint32_t reachable = in.u32();
        const uint32_t retransmit = in.u32();

        client_entry route;
        route.router = message.source;
        route.ra_flags = flags & (ra_flag_managed | ra_flag_other);
        route.priority = *route_priority(flags, true);
        route.valid = route.preferred = router_lifetime;
        update(state.ra_routes, route);

        if (hop_limit != 0)
            set(state.ra_hop_limit, hop_limit, 1, 255);
        set(state.ra_reachable, reachable, 1, 3600000);
        set(state.ra_retransmit, retransmit, 1, 60000);

        for (const nd_option& option : nd_options{in.rest()}) {
            switch (option.code) {
            case nd_code::mtu: {
                byte_reader mtu{option.data};
                mtu.skip(2);
                set(state.ra_mtu, mtu.u32(), 1280, 65535);
                break;
            }
            case nd_code::route_information:
                route_information(option, message.source);
                break;
            case nd_code::prefix_information:
                prefix_information(option);
                break;
            case nd_code::dns_servers:
                dns_servers(option, message.source);
                break;
            case nd_code::dns_search_list:
                search_list(option, message.source);
                break;
            case nd_code::captive_portal:
                captive_portal(option);
                break;
            default:
                break;
            }
        }

        if (settings.cap_dns_lifetime) {
            for (entry_list* list : {&state.ra_dns, &state.ra_search})
                for (client_entry& entry : list->entries())
                    if (entry.router == message.source && entry.valid > router_lifetime)
                        entry.valid = router_lifetime;
        }
    }
};

bool acceptable(const advertisement& message) {
    byte_reader in{message.data};
    const auto type = icmpv6_type{in.u8()};
    const uint8_t code = in.u8();
    return message.hop_limit == nd_hop_limit && message.data.size() >= router_advertisement_size &&
           type == icmpv6_type::router_advertisement && code == 0 && message.source.is_v6() &&
           message.source.is_link_local() && nd_options{message.data.subspan(router_advertisement_size)}.well_formed();
}

} // namespace

advertisement_outcome process_advertisements(client_state& state, lifetime_clock& clock,
                                             const router_settings& settings, const ip_address& identifier,
                                             std::span<const advertisement> messages, int64_t now) {
    advertisement_outcome outcome;
    if (identifier.is_unspecified())
        return outcome;
    advertisement_reader reader{state, settings, identifier};
    bool any = false;
    for (const advertisement& message : messages) {
        if (!acceptable(message))
            continue;
        if (!any)
            clock.age(state, now, false);
        any = true;
        if (byte_reader{message.data.subspan(6)}.u16() != 0)
            outcome.router_found = true;
        reader.read(message);
    }
    if (!any)
        return outcome;
    clock.age(state, now, false);
    outcome.changed = reader.changed;
    return outcome;
}

bool is_plain_name(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    });
}

std::optional<ip_address> eui64_identifier(const mac_address& mac) {
    if (mac.is_multicast() || mac.is_zero())
        return std::nullopt;
    ip_address address = ip_address::any(AF_INET6);
    const byte_span bytes = address.bytes();
    bytes[0] = 0xfe;
    bytes[1] = 0x80;
    bytes[8] = mac.bytes[0] ^ 0x02;
    bytes[9] = mac.bytes[1];
    bytes[10] = mac.bytes[2];
    bytes[11] = 0xff;
    bytes[12] = 0xfe;
    bytes[13] = mac.bytes[3];
    bytes[14] = mac.bytes[4];
    bytes[15] = mac.bytes[5];
    return address;
}

bool carrier_watch::report(bool lower_up) {
    const bool no_carrier = !lower_up;
    const bool first = !seen_;
    seen_ = true;
    const bool changed = !first && no_carrier != no_carrier_;
    no_carrier_ = no_carrier;
    return changed;
}

} // namespace vx::dhcpv6c
