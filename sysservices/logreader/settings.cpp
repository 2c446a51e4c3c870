#include "sysservices/logreader/settings.h"

#include "core/options.h"

#include <cstdio>

namespace vx::rirudar {
namespace {

constexpr unsigned highest_facility = 23;

constexpr const char* usage_text = "Usage: %s [options]\n"
                                   "Options:\n"
                                   "    -s\t<path>\t\tPath to the bus socket\n"
                                   "    -l\t<count>\t\tOnly the last <count> entries\n"
                                   "    -e\t<pattern>\tOnly entries that match a regular expression\n"
                                   "    -r\t<server> <port>\tForward to a syslog server\n"
                                   "    -F\t<file>\t\tAppend to a file\n"
                                   "    -S\t<bytes>\t\tLog size\n"
                                   "    -p\t<file>\t\tPID file\n"
                                   "    -h\t<hostname>\tHost name for forwarded lines\n"
                                   "    -P\t<prefix>\tPrefix for forwarded lines\n"
                                   "    -z\t<facility>\tOnly this facility (0-23, may be repeated)\n"
                                   "    -Z\t<facility>\tNot this facility (0-23, may be repeated)\n"
                                   "    -f\t\t\tFollow the log\n"
                                   "    -u\t\t\tForward over UDP\n"
                                   "    -t\t\t\tAdd the time in seconds and milliseconds\n"
                                   "    -0\t\t\tEnd forwarded TCP lines with NUL instead of a line end\n";

bool add_facility(std::bitset<128>& facilities, std::string_view text) {
    const auto facility = parse_number<unsigned>(text);
    if (!facility || *facility > highest_facility)
        return false;
    facilities.set(*facility);
    return true;
}

bool apply(settings& to, const scanned_option& option) {
    constexpr std::pair<char, zstring_view settings::*> texts[] = {
        {'s', &settings::bus_socket}, {'r', &settings::server},   {'F', &settings::file},
        {'p', &settings::pid_file},   {'h', &settings::hostname}, {'P', &settings::prefix},
    };
    constexpr std::pair<char, bool settings::*> flags[] = {
        {'f', &settings::follow},
        {'u', &settings::udp},
        {'t', &settings::exact_time},
        {'0', &settings::nul_trailer},
    };
    for (const auto& [key, field] : texts) {
        if (key == option.key) {
            to.*field = option.argument;
            return true;
        }
    }
    for (const auto& [key, field] : flags) {
        if (key == option.key) {
            to.*field = true;
            return true;
        }
    }

    switch (option.key) {
    case 'l':
        to.lines = parse_number<uint32_t>(option.argument);
        return to.lines.has_value();
    case 'e':
        to.pattern = posix_regex::compile(option.argument, 0);
        return true;
    case 'S':
        to.file_limit = int64_t{std::max(parse_number<int32_t>(option.argument).value_or(1), 1)} * 1024;
        return true;
    case 'z':
        return add_facility(to.included_facilities, option.argument);
    case 'Z':
        return add_facility(to.excluded_facilities, option.argument);
    default:
        return false;
    }
}

} // namespace

bool settings::selects(const log_entry& entry) const {
    const bool wanted =
        included_facilities.any() ? included_facilities[entry.facility()] : !excluded_facilities[entry.facility()];
    return wanted && (!pattern || pattern->matches(entry.message));
}

std::optional<settings> parse_settings(int argc, char** argv) {
    settings parsed{};
    bool valid = true;
    option_scanner options{argc, argv, "u0fcs:l:z:Z:r:F:p:S:P:h:e:t"};
    options.allow_options_after_operands(); // the port, which is the second word of -r, counts as one
    while (const auto option = options.next())
        valid &= apply(parsed, *option);
    if (!options.operands().empty())
        parsed.port = options.operands().back();

    if (valid && (parsed.server.empty() || !parsed.port.empty()))
        return parsed;
    std::fprintf(stderr, usage_text, argv[0]);
    return std::nullopt;
}

} // namespace vx::rirudar
