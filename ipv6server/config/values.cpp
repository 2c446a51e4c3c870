/*
 * Turns configuration text into checked values, some of them already in the form they take on the
 * wire. The parsers are free functions without shared state; each builds its result locally and
 * hands it back only when every part has passed. parse_static_lease draws on the DUID, host name
 * and lease time parsers, while parse_dnr gathers service parameters in a map that
 * encode_svc_params then writes out. add_ntp_server differs in adding to a structure that the
 * caller keeps.
 */
#include "ipv6server/config/values.h"

#include "core/ipv6/dhcpv6.h"
#include "core/ipv6/dns_name.h"
#include "core/text.h"
#include "core/ulog.h"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <cmath>
#include <map>

namespace vx::dorozo {
namespace {

constexpr uint32_t min_leasetime = 60;
constexpr size_t max_duid_digits = 2 * max_duid_size;
constexpr size_t max_adn_size = 255;
constexpr size_t max_alpn_size = 255;

// The position of a name in svc_key_names is its SvcParamKey number, so the enum and the table
// must keep the same order without gaps: "port" sits at index 3 and goes out as key 3.
enum class svc_key : uint16_t { mandatory, alpn, no_default_alpn, port, ipv4hint, ech, ipv6hint, dohpath, ohttp };
constexpr std::string_view svc_key_names[] = {"mandatory", "alpn",     "no-default-alpn", "port", "ipv4hint",
                                              "ech",       "ipv6hint", "dohpath",         "ohttp"};

std::optional<uint16_t> svc_key_number(std::string_view name) {
    const auto* found = std::ranges::find(svc_key_names, name);
    if (found == std::end(svc_key_names))
        return std::nullopt;
    return static_cast<uint16_t>(found - std::begin(svc_key_names));
}

// Empty text passes too. Next to parse_number, this test holds the text to bare digits, without a
// sign or a 0x prefix.
bool is_hex_digits(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// "00030001aabbccddeeff%1f" gives ten bytes and the IAID 0x1f. Without a "%" the IAID stays unset,
// which differs from an IAID of 0; a "%" with nothing behind it is an error.
std::optional<configured_duid> parse_duid(std::string_view text) {
    configured_duid duid;
    std::string_view digits = text;
    if (const size_t percent = text.rfind('%'); percent != std::string_view::npos) {
        const std::string_view iaid = text.substr(percent + 1);
        digits = text.substr(0, percent);
        if (iaid.empty() || iaid.size() > 8) {
            ulog(LOG_ERR, "Invalid IAID length '%.*s'\n", static_cast<int>(iaid.size()), iaid.data());
            return std::nullopt;
        }
        duid.iaid = parse_number<uint32_t>(iaid, 16);
        if (!duid.iaid || !is_hex_digits(iaid)) {
            ulog(LOG_ERR, "Invalid IAID '%.*s'\n", static_cast<int>(iaid.size()), iaid.data());
            return std::nullopt;
        }
    }
    if (digits.size() < 2 || digits.size() > max_duid_digits || digits.size() % 2 != 0) {
        ulog(LOG_ERR, "Invalid DUID length '%.*s'\n", static_cast<int>(digits.size()), digits.data());
        return std::nullopt;
    }
    auto bytes = from_hex(digits);
    if (!bytes) {
        ulog(LOG_ERR, "Invalid DUID '%.*s'\n", static_cast<int>(digits.size()), digits.data());
        return std::nullopt;
    }
    duid.bytes = std::move(*bytes);
    return duid;
}

// The last octet of an IPv4 address, its decimal digits read as hexadecimal ones: 123 gives 0x123.
uint64_t hostid_from_ipv4(in_addr_t address) {
    const unsigned octet = ntohl(address) & 0xff;
    return parse_number<uint64_t>(std::to_string(octet), 16).value_or(0);
}

// Writes each parameter as a 16-bit key, a 16-bit length and the value. The map yields the keys in
// ascending order, as RFC 9460 demands, whatever their order in the configuration. On false, `out`
// may already hold the parameters before the bad one, so the caller must drop it.
bool encode_svc_params(std::map<uint16_t, std::string>& params, byte_writer& out) {
    for (const auto& [key, value] : params) {
        byte_writer field;
        const std::string& name = std::string{svc_key_names[key]};
        switch (static_cast<svc_key>(key)) {
        case svc_key::mandatory:
            // A key listed here must itself be among the parameters, and "mandatory" may not name
            // itself. "alpn,port" with both present becomes 00 01 00 03.
            for (const std::string_view word : split(value, ',')) {
                const auto number = svc_key_number(word);
                if (!number || !params.contains(*number) || *number == key) {
                    ulog(LOG_ERR, "Invalid value '%s' for SvcParam 'mandatory'\n", value.c_str());
                    return false;
                }
                field.u16(*number);
            }
            break;
        case svc_key::alpn:
            // Each protocol id follows a one-byte length, hence the limit of 255: "h2,h3" becomes
            // 02 68 32 02 68 33.
            for (const std::string_view word : split(value, ',')) {
                if (word.empty() || word.size() > max_alpn_size) {
                    ulog(LOG_ERR, "Invalid value '%s' for SvcParam 'alpn'\n", value.c_str());
                    return false;
                }
                field.u8(static_cast<uint8_t>(word.size())).text(word);
            }
            break;
        // These two are flags whose presence says everything, so a value is an error and the field
        // stays empty.
        case svc_key::no_default_alpn:
        case svc_key::ohttp:
            if (!value.empty()) {
                ulog(LOG_ERR, "Invalid value '%s' for SvcParam '%s'\n", value.c_str(), name.c_str());
                return false;
            }
            break;
        case svc_key::port: {
            const auto port = parse_number<uint16_t>(value);
            if (!port) {
                ulog(LOG_ERR, "Invalid value '%s' for SvcParam 'port'\n", value.c_str());
                return false;
            }
            field.u16(*port);
            break;
        }
        case svc_key::dohpath:
            field.text(value);
            break;
        case svc_key::ipv4hint:
        case svc_key::ipv6hint:
        case svc_key::ech:
            return false; // refused while reading
        }
        // The value is built in a writer of its own because its length has to go out before it.
        if (field.size() > UINT16_MAX)
            return false;
        out.u16(key).u16(static_cast<uint16_t>(field.size())).bytes(field.view());
    }
    return true;
}

} // namespace

// "12h" gives 43200, and "1.5h" gives 3600, because the fraction is cut off before the unit
// multiplies. A good value never yields 0, since even "0" is raised to the minimum, so callers can
// take 0 as failure.
uint32_t parse_leasetime(std::string_view text) {
    if (text == "infinite")
        return infinite_time;

    double number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, std::chars_format::fixed);
    // The comparison is negated so that NaN, which from_chars accepts, is refused along with
    // negative numbers.
    if (error != std::errc{} || !(number >= 0))
        return 0;
    const std::string_view unit = text.substr(static_cast<size_t>(end - text.data()));
    double factor = 0;
    if (unit.empty() || unit == "s")
        factor = 1;
    else if (unit == "m")
        factor = 60;
    else if (unit == "h")
        factor = 3600;
    else if (unit == "d")
        factor = 86400;
    else if (unit == "w")
        factor = 604800;
    else
        return 0;

    const double seconds = std::floor(std::floor(number) * factor);
    // Compared while still a double, as converting one beyond the range of uint32_t is undefined.
    // A huge finite time must not turn into the infinite one: "10000w" is 6048000000 s and yields
    // 4294967294.
    if (seconds >= static_cast<double>(infinite_time))
        return infinite_time - 1;
    return std::max(static_cast<uint32_t>(seconds), min_leasetime);
}

bool valid_hostname(std::string_view name) {
    if (name.ends_with('.'))
        name.remove_suffix(1);
    if (name.empty())
        return false;
    for (const std::string_view label : split(name, '.')) {
        // The test for an empty label comes first because front() and back() need at least one
        // character.
        if (label.empty() || label.size() >= 64)
            return false;
        const auto edge = [](char c) { return c == '-' || c == '_'; };
        if (edge(label.front()) || edge(label.back()))
            return false;
        for (const char c : label) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && !edge(c))
                return false;
        }
    }
    return true;
}

std::optional<byte_vector> parse_hex(std::string_view text) {
    return from_hex(text);
}

// The names are bound by position and must follow the order of static_lease_policy. One bad field
// refuses the whole entry, while an absent field keeps its default.
std::optional<static_lease> parse_static_lease(blob_attr table) {
    const auto [ip, mac, duid, hostid, leasetime, name] = blobmsg_fields(static_lease_policy, table);
    static_lease lease;

    for (const std::string& text : blobmsg_get_strings(mac)) {
        const auto address = mac_address::parse(text);
        if (!address) {
            ulog(LOG_ERR, "Invalid MAC address '%s'\n", text.c_str());
            return std::nullopt;
        }
        lease.macs.push_back(*address);
    }
    for (const std::string& text : blobmsg_get_strings(duid)) {
        auto parsed = parse_duid(text);
        if (!parsed)
            return std::nullopt;
        lease.duids.push_back(std::move(*parsed));
    }
    if (name) {
        lease.hostname = blobmsg_get_string(name);
        if (!valid_hostname(lease.hostname)) {
            ulog(LOG_ERR, "Invalid hostname '%s'\n", lease.hostname.c_str());
            return std::nullopt;
        }
    }
    if (ip) {
        const std::string_view text = blobmsg_get_string(ip);
        if (text == "ignore") {
            lease.ipv4_ignore = true;
        } else {
            const auto address = ip_address::parse(text, AF_INET);
            if (!address) {
                ulog(LOG_ERR, "Invalid IP address '%.*s'\n", static_cast<int>(text.size()), text.data());
                return std::nullopt;
            }
            lease.ipv4 = address->v4().s_addr;
        }
    }
    // A host id that is given wins over one derived from the IPv4 address. "ignore" counts as
    // given: has_hostid is then true with hostid at 0, so hostid_ignore has to be looked at as
    // well.
    if (hostid) {
        const std::string_view text = blobmsg_get_string(hostid);
        if (text == "ignore") {
            lease.hostid_ignore = true;
        } else {
            const auto number = parse_number<uint64_t>(text, 16);
            if (!number || !is_hex_digits(text)) {
                ulog(LOG_ERR, "Invalid hostid '%.*s'\n", static_cast<int>(text.size()), text.data());
                return std::nullopt;
            }
            lease.hostid = *number;
        }
        lease.has_hostid = true;
    } else if (lease.ipv4) {
        lease.hostid = hostid_from_ipv4(*lease.ipv4);
        lease.has_hostid = lease.hostid != 0;
    }
    if (leasetime) {
        lease.leasetime = parse_leasetime(blobmsg_get_string(leasetime));
        if (lease.leasetime == 0) {
            ulog(LOG_ERR, "Invalid leasetime '%s'\n", blobmsg_get_string(leasetime).c_str());
            return std::nullopt;
        }
    }
    return lease;
}

std::optional<dnr_record> parse_dnr(std::string_view text) {
    const std::vector<std::string_view> words = split_words(text);
    dnr_record record;
    if (words.empty())
        return std::nullopt;

    const auto priority = parse_number<uint32_t>(words[0]);
    if (!priority) {
        ulog(LOG_ERR, "Unable to parse priority '%.*s'\n", static_cast<int>(words[0].size()), words[0].data());
        return std::nullopt;
    }
    // Reading 32 bits first tells 70000 apart from text that is no number. SVCB reserves priority
    // 0 for its alias form, so it is refused.
    if (*priority == 0 || *priority > UINT16_MAX) {
        ulog(LOG_ERR, "Invalid priority '%.*s'\n", static_cast<int>(words[0].size()), words[0].data());
        return std::nullopt;
    }
    record.priority = static_cast<uint16_t>(*priority);

    if (words.size() < 2)
        return std::nullopt;
    std::string_view adn = words[1];
    if (adn.ends_with('.'))
        adn.remove_suffix(1);
    if (adn.size() > max_adn_size) {
        ulog(LOG_ERR, "Hostname '%.*s' too long\n", static_cast<int>(adn.size()), adn.data());
        return std::nullopt;
    }
    auto encoded = encode_dns_name(adn);
    if (!encoded) {
        ulog(LOG_ERR, "Unable to parse hostname '%.*s'\n", static_cast<int>(adn.size()), adn.data());
        return std::nullopt;
    }
    record.adn = std::move(*encoded);

    size_t next = 2;
    // The address list is optional, so the third word is taken for one only if it cannot be a
    // parameter: no "=", no bare key such as "ohttp", and not "_lifetime". A misspelt bare key in
    // this place is therefore reported as a bad address.
    if (next < words.size() && words[next].find('=') == std::string_view::npos && !svc_key_number(words[next]) &&
        words[next] != "_lifetime") {
        for (const std::string_view item : split(words[next], ',')) {
            const auto address = ip_address::parse(item);
            if (!address) {
                ulog(LOG_ERR, "Unable to parse IP address '%.*s'\n", static_cast<int>(item.size()), item.data());
                return std::nullopt;
            }
            (address->is_v6() ? record.ipv6 : record.ipv4).push_back(*address);
        }
        ++next;
    }

    std::map<uint16_t, std::string> params;
    for (; next < words.size(); ++next) {
        const auto [key, value] = split_once(words[next], '=');
        const std::string word{words[next]};
        // The lifetime belongs to the record and is no SvcParam, so it has to be taken out before
        // the key lookup, which would refuse it.
        if (key == "_lifetime") {
            const auto lifetime = parse_number<uint32_t>(value.value_or(""));
            if (!lifetime) {
                ulog(LOG_ERR, "Invalid value '%s' for _lifetime\n", word.c_str());
                return std::nullopt;
            }
            record.lifetime = *lifetime;
            continue;
        }
        const auto number = svc_key_number(key);
        if (!number) {
            ulog(LOG_ERR, "Invalid SvcParam '%s'\n", word.c_str());
            return std::nullopt;
        }
        if (static_cast<svc_key>(*number) == svc_key::ech) {
            ulog(LOG_ERR, "SvcParam 'ech' is not implemented\n");
            return std::nullopt;
        }
        if (static_cast<svc_key>(*number) == svc_key::ipv4hint || static_cast<svc_key>(*number) == svc_key::ipv6hint) {
            ulog(LOG_ERR, "SvcParam '%s' is not allowed\n", std::string{key}.c_str());
            return std::nullopt;
        }
        // A key given twice keeps its last value. A key without "=" gets an empty value, as the
        // flag keys require.
        params[*number] = std::string{value.value_or("")};
    }
    byte_writer out;
    if (!encode_svc_params(params, out))
        return std::nullopt;
    record.svc_params = out.take();
    return record;
}

std::optional<pref64_prefix> parse_pref64(std::string_view text) {
    const auto prefix = ip_prefix::parse(text, AF_INET6);
    if (!prefix)
        return std::nullopt;
    // The position in this table is the prefix length code of RFC 8781, from 0 for 96 to 5 for 32,
    // so the order must not change.
    static constexpr uint8_t lengths[] = {96, 64, 56, 48, 40, 32};
    const auto* code = std::ranges::find(lengths, prefix->length);
    if (code == std::end(lengths) || text.find('/') == std::string_view::npos) {
        ulog(LOG_WARNING, "Invalid PREF64 prefix size (%d), ignoring ra_pref64 option!\n", prefix->length);
        return std::nullopt;
    }
    pref64_prefix result;
    // The option carries only the highest 96 bits, hence twelve bytes, and masking clears any host
    // bits in the text. "64:ff9b::/96" yields 00 64 ff 9b and eight zero bytes, with code 0.
    std::ranges::copy(prefix->address.masked(prefix->length).bytes().first(12), result.bytes.begin());
    result.length_code = static_cast<uint8_t>(code - std::begin(lengths));
    return result;
}

// Text that gives no server is skipped silently: an unspecified address, an empty name or one that
// cannot be encoded. An IPv4 address is stored without a suboption, so `count` is the number of
// suboptions, not of servers.
void add_ntp_server(ntp_servers& servers, std::string_view text) {
    byte_writer out;
    if (const auto address = ip_address::parse(text)) {
        if (address->is_unspecified())
            return;
        if (address->is_v4()) {
            servers.ipv4.push_back(*address);
            return;
        }
        servers.ipv6.push_back(*address);
        // A first byte of 0xff means multicast, which has its own suboption: ff05::101 and
        // 2001:db8::1 go out under different codes.
        put_option(out, address->bytes()[0] == 0xff ? ntp_multicast_address : ntp_server_address, address->bytes());
    } else {
        const auto name = encode_dns_name(text);
        if (!name || text.empty())
            return;
        put_option(out, ntp_server_name, *name);
    }
    servers.suboptions.insert(servers.suboptions.end(), out.view().begin(), out.view().end());
    ++servers.count;
}

} // namespace vx::dorozo
