#include "sysservices/validate/types.h"

#include "core/address.h"
#include "core/regex.h"

#include <cctype>
#include <limits>
#include <sys/stat.h>

namespace vx {
namespace {

// A value that is put to a type, with the type's arguments.
struct query {
    std::string_view value;
    std::span<const type_term> arguments;
    evaluation& state;

    template <typename Literal>
    std::optional<Literal> argument(size_t index) const {
        const auto* literal = index < arguments.size() ? std::get_if<Literal>(&arguments[index].head) : nullptr;
        return literal ? std::optional{*literal} : std::nullopt;
    }

    std::optional<double> number(size_t index) const { return argument<double>(index); }
    bool first_matches(std::string_view text) const { return !arguments.empty() && state.matches(arguments[0], text); }
};

constexpr double infinity = std::numeric_limits<double>::infinity();

// --- Combinators ---

bool matches_any(const query& q) {
    return std::ranges::any_of(q.arguments, [&](const type_term& term) { return q.state.matches(term, q.value); });
}

bool matches_all(const query& q) {
    return std::ranges::all_of(q.arguments, [&](const type_term& term) { return q.state.matches(term, q.value); });
}

bool matches_not(const query& q) {
    return !q.arguments.empty() && !q.first_matches(q.value);
}

bool matches_negatable(const query& q) {
    auto rest = q.value;
    if (consume_prefix(rest, "!"))
        rest.remove_prefix(std::min(rest.find_first_not_of(whitespace), rest.size()));
    return q.first_matches(rest);
}

bool matches_each_word(const query& q) {
    return std::ranges::all_of(split_words(q.value, " \t"), [&](auto word) { return q.first_matches(word); });
}

// --- Numbers and lengths ---

std::optional<double> parse_double(std::string_view value) {
    const std::string text{value};
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size() ? std::optional{number} : std::nullopt;
}

// A bound that is required but missing accepts nothing.
bool is_within(double number, std::optional<double> low, std::optional<double> high) {
    return low && high && number >= *low && number <= *high;
}

bool integer_within(const query& q, std::optional<double> low, std::optional<double> high) {
    const auto number = parse_number<int64_t>(q.value, any_base);
    return number && is_within(static_cast<double>(*number), low, high);
}

bool length_within(const query& q, std::optional<double> low, std::optional<double> high) {
    return is_within(static_cast<double>(q.value.size()), low, high);
}

bool length_within_optional_bounds(const query& q) {
    return length_within(q, q.number(0).value_or(0), q.number(1).value_or(infinity));
}

template <typename T>
bool is_integer(const query& q) {
    constexpr double highest_base = 36;
    const double base = q.number(0).value_or(any_base);
    const bool begins_well = q.value.find_first_of("-0123456789abcdefABCDEF") == 0;
    return begins_well && (base == any_base || is_within(base, 2, highest_base)) &&
           parse_number<T>(q.value, static_cast<int>(base));
}

// --- Addresses ---

template <int Family>
bool is_address(const query& q) {
    return ip_address::parse(q.value, Family).has_value();
}

bool is_netmask(std::string_view text, int family) {
    return ip_address::parse(text, family).and_then(netmask_length).has_value();
}

template <int Family>
bool is_cidr(const query& q) {
    constexpr size_t too_long = Family == AF_INET ? 20 : 51;
    const auto [address_text, length_text] = split_once(q.value, '/');
    const auto address = ip_address::parse(address_text, Family);
    const auto length = parse_number<unsigned>(length_text.value_or("0"));
    return q.value.size() < too_long && address && length && *length <= address->bit_count();
}

template <int Family>
bool is_masked_address(const query& q) {
    const auto [address, mask] = split_once(q.value, '/');
    return ip_address::parse(address, Family) && (!mask || is_netmask(*mask, Family));
}

bool is_port_range(const query& q) {
    const auto [first, last] = split_once(q.value, '-');
    const auto low = parse_number<uint16_t>(first);
    return low && parse_number<uint16_t>(last.value_or(first)) >= low;
}

// --- Names and keys ---

bool has_only(std::string_view text, int (*is_in_class)(int), std::string_view others = {}) {
    return std::ranges::all_of(
        text, [&](char c) { return is_in_class(static_cast<unsigned char>(c)) || others.contains(c); });
}

bool is_hex(std::string_view text) {
    return text.size() % 2 == 0 && has_only(text, isxdigit);
}

bool is_hostname(const query& q) {
    constexpr size_t max_label = 63;
    constexpr size_t max_name = 255;

    auto inner_labels = split(q.value, '.');
    inner_labels.pop_back();
    return q.value.size() <= max_name && has_only(q.value, isalnum, "_-.") &&
           std::ranges::all_of(inner_labels, [](auto label) { return !label.empty() && label.size() <= max_label; });
}

bool is_host(const query& q) {
    return is_hostname(q) || is_address<AF_UNSPEC>(q);
}

bool is_wpa_key(const query& q) {
    return length_within(q, 8, 63) || (q.value.size() == 64 && is_hex(q.value));
}

bool is_wep_key(const query& q) {
    auto key = q.value;
    consume_prefix(key, "s:");
    return key.size() == 5 || key.size() == 13 || ((key.size() == 10 || key.size() == 26) && is_hex(key));
}

// --- Things outside the value ---

template <mode_t... Types>
bool is_file_of_type(const query& q) {
    struct stat status;
    return stat(std::string{q.value}.c_str(), &status) == 0 && (((status.st_mode & S_IFMT) == Types) || ...);
}

bool matches_regex(const query& q) {
    const auto compiled = q.argument<std::string>(0).and_then(
        [](const std::string& text) { return posix_regex::compile(concat("^", text, "$"), REG_EXTENDED); });
    return compiled && compiled->matches(q.value);
}

// uci(package, "@type"): the name of such a section. uci(package, "@type" or name, option): a value of that option.
bool is_configured(const query& q) {
    const auto package_name = q.argument<std::string>(0);
    const auto selector = q.argument<std::string>(1);
    const auto option_name = q.argument<std::string>(2);
    if (!package_name || !selector)
        return false;

    const bool by_type = selector->starts_with('@');
    const auto offers_value = [&](const uci_config_section& section) {
        if (by_type ? "@" + section.type != selector : section.name != selector)
            return false;
        if (!option_name)
            return by_type && section.name == q.value;
        const auto* option = section.find_option(*option_name);
        return option && std::ranges::contains(option->values, q.value);
    };
    const auto package = uci_lookup_package(q.state.config, *package_name);
    return package && std::ranges::any_of((*package)->sections(), offers_value);
}

} // namespace

struct data_type {
    std::string_view name;
    value_kind kind;
    bool (*accepts)(const query&);
};

namespace {

using enum value_kind;

// clang-format off
constexpr data_type data_types[] = {
    {"or",          none,    matches_any},
    {"and",         none,    matches_all},
    {"not",         none,    matches_not},
    {"neg",         none,    matches_negatable},
    {"list",        none,    matches_each_word},
    {"min",         number,  [](const query& q) { return integer_within(q, q.number(0), infinity); }},
    {"max",         number,  [](const query& q) { return integer_within(q, -infinity, q.number(0)); }},
    {"range",       number,  [](const query& q) { return integer_within(q, q.number(0), q.number(1)); }},
    {"minlength",   string,  [](const query& q) { return length_within(q, q.number(0), infinity); }},
    {"maxlength",   string,  [](const query& q) { return length_within(q, 0, q.number(0)); }},
    {"rangelength", string,  [](const query& q) { return length_within(q, q.number(0), q.number(1)); }},
    {"integer",     number,  is_integer<int64_t>},
    {"uinteger",    number,  is_integer<uint64_t>},
    {"float",       number,  [](const query& q) { return parse_double(q.value).has_value(); }},
    {"ufloat",      number,  [](const query& q) { return parse_double(q.value) >= 0.0; }},
    {"bool",        boolean, [](const query& q) { return parse_boolean_word(q.value).has_value(); }},
    {"string",      string,  length_within_optional_bounds},
    {"hexstring",   string,  [](const query& q) { return is_hex(q.value) && length_within_optional_bounds(q); }},
    {"ip4addr",     string,  is_address<AF_INET>},
    {"ip6addr",     string,  is_address<AF_INET6>},
    {"ipaddr",      string,  is_address<AF_UNSPEC>},
    {"cidr4",       string,  is_cidr<AF_INET>},
    {"cidr6",       string,  is_cidr<AF_INET6>},
    {"cidr",        string,  [](const query& q) { return is_cidr<AF_INET>(q) || is_cidr<AF_INET6>(q); }},
    {"netmask4",    string,  [](const query& q) { return is_netmask(q.value, AF_INET); }},
    {"netmask6",    string,  [](const query& q) { return is_netmask(q.value, AF_INET6); }},
    {"ipmask4",     string,  is_masked_address<AF_INET>},
    {"ipmask6",     string,  is_masked_address<AF_INET6>},
    {"ipmask",      string,  [](const query& q) { return is_masked_address<AF_INET>(q) || is_masked_address<AF_INET6>(q); }},
    {"port",        number,  [](const query& q) { return parse_number<uint16_t>(q.value).has_value(); }},
    {"portrange",   string,  is_port_range},
    {"macaddr",     string,  [](const query& q) { return mac_address::parse(q.value).has_value(); }},
    {"uciname",     string,  [](const query& q) { return uci_validate_name(q.value); }},
    {"wpakey",      string,  is_wpa_key},
    {"wepkey",      string,  is_wep_key},
    {"hostname",    string,  is_hostname},
    {"host",        string,  is_host},
    {"network",     string,  [](const query& q) { return uci_validate_name(q.value) || is_host(q); }},
    {"phonedigit",  string,  [](const query& q) { return has_only(q.value, isdigit, "*#!."); }},
    {"directory",   string,  is_file_of_type<S_IFDIR>},
    {"device",      string,  is_file_of_type<S_IFCHR, S_IFBLK>},
    {"file",        string,  is_file_of_type<S_IFREG>},
    {"regex",       string,  matches_regex},
    {"uci",         string,  is_configured},
};
// clang-format on

} // namespace

const data_type* find_data_type(std::string_view name) {
    const auto* type = std::ranges::find(data_types, name, &data_type::name);
    return type == std::end(data_types) ? nullptr : type;
}

bool evaluation::matches(const type_term& term, std::string_view value) {
    const auto conclude = [this](bool accepted, value_kind accepted_as) {
        if (accepted && accepted_as != none)
            kind = accepted_as;
        return accepted;
    };

    if (const auto* literal = std::get_if<std::string>(&term.head))
        return conclude(value == *literal, string);
    if (const auto* literal = std::get_if<double>(&term.head))
        return conclude(parse_double(value) == *literal, number);
    const data_type& type = **std::get_if<const data_type*>(&term.head);
    return conclude(type.accepts({value, term.arguments, *this}), type.kind);
}

std::optional<bool> parse_boolean_word(std::string_view word) {
    const auto is_word = [&](std::string_view candidate) { return equal_ignoring_case(word, candidate); };
    if (std::ranges::any_of(std::array{"1", "on", "true", "yes", "enabled"}, is_word))
        return true;
    if (std::ranges::any_of(std::array{"0", "off", "false", "no", "disabled"}, is_word))
        return false;
    return std::nullopt;
}

} // namespace vx
