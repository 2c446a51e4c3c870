#include "netmgr/kernel/names.h"

#include "core/files.h"

#include <linux/rtnetlink.h>

namespace vx::netmgr {
namespace {

struct named_number {
    std::string_view name;
    uint8_t number;
};

constexpr named_number tables[] = {{"default", RT_TABLE_DEFAULT}, {"main", RT_TABLE_MAIN}, {"local", RT_TABLE_LOCAL}};

constexpr named_number protocols[] = {
    {"unspec", RTPROT_UNSPEC}, {"kernel", RTPROT_KERNEL}, {"boot", RTPROT_BOOT}, {"static", RTPROT_STATIC}};

// A policy failure is named with the number after the kernel's last route type, which the kernel refuses in a route
// or a rule.
constexpr uint8_t rtn_failed_policy = RTN_XRESOLVE + 1;

constexpr named_number types[] = {
    {"local", RTN_LOCAL},
    {"nat", RTN_NAT},
    {"broadcast", RTN_BROADCAST},
    {"anycast", RTN_ANYCAST},
    {"multicast", RTN_MULTICAST},
    {"prohibit", RTN_PROHIBIT},
    {"unreachable", RTN_UNREACHABLE},
    {"blackhole", RTN_BLACKHOLE},
    {"xresolve", RTN_XRESOLVE},
    {"unicast", RTN_UNICAST},
    {"throw", RTN_THROW},
    {"failed_policy", rtn_failed_policy},
};

std::optional<uint8_t> find_built_in(std::span<const named_number> known, std::string_view name) {
    const auto found = std::ranges::find(known, name, &named_number::name);
    return found != known.end() ? std::optional{found->number} : std::nullopt;
}

template <typename T>
std::optional<T> resolve(std::string_view name, std::span<const named_number> known, zstring_view file) {
    if (const auto number = parse_number<T>(name, any_base))
        return number;
    if (const auto number = find_built_in(known, name))
        return *number;

    const std::string text = read_file(file).value_or("");
    for (const std::string_view line : split(text, '\n')) {
        const auto words = split_words(line);
        if (words.size() < 2 || words[1] != name)
            continue;
        if (const auto number = parse_number<T>(words[0], any_base))
            return number;
    }
    return std::nullopt;
}

} // namespace

std::optional<uint32_t> system_resolve_rt_table(std::string_view name, zstring_view file) {
    return resolve<uint32_t>(name, tables, file);
}

std::optional<uint8_t> system_resolve_rt_proto(std::string_view name, zstring_view file) {
    return resolve<uint8_t>(name, protocols, file);
}

std::optional<uint8_t> system_resolve_rt_type(std::string_view name) {
    return find_built_in(types, name);
}

} // namespace vx::netmgr
