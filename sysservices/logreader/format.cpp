#include "sysservices/logreader/format.h"

#include "core/syslog_names.h"

#include <cinttypes>
#include <ctime>

namespace vx::rirudar {
namespace {

constexpr size_t max_remote_length = 1151;
constexpr unsigned mark_facility = 24; // no program can ask for it by name

constexpr std::array<std::string_view, 8> level_names = {"emerg", "alert",  "crit", "err",
                                                         "warn",  "notice", "info", "debug"};

std::string_view facility_name(unsigned facility) {
    const auto* known = std::ranges::find(syslog_facility_names, static_cast<int>(facility << 3), &syslog_name::value);
    if (known != std::end(syslog_facility_names))
        return known->name;
    return facility == mark_facility ? "mark" : "<unknown>";
}

// The local time. Unlike localtime_r, localtime notices when the time zone is changed under a running reader.
std::string format_time(const log_entry& entry, const char* format) {
    const time_t seconds = entry.seconds;
    const tm* local = std::localtime(&seconds);
    std::array<char, 64> text{};
    return {text.data(), local ? std::strftime(text.data(), text.size(), format, local) : 0};
}

std::string exact_time(const log_entry& entry, const settings& options) {
    return options.exact_time ? strprintf("[%" PRId64 ".%03u] ", entry.seconds, entry.milliseconds()) : "";
}

std::string if_given(std::string_view text, std::string_view separator) {
    return text.empty() ? "" : concat(text, separator);
}

} // namespace

std::string local_line(const log_entry& entry, const settings& options) {
    return concat(format_time(entry, "%a %b %e %T %Y "), exact_time(entry, options), facility_name(entry.facility()),
                  ".", level_names[entry.level()], entry.source == log_source::kernel ? " kernel: " : " ",
                  entry.message, "\n");
}

std::string remote_line(const log_entry& entry, const settings& options) {
    auto line = concat("<", std::to_string(entry.priority), ">", format_time(entry, "%b %e %T "),
                       exact_time(entry, options), if_given(options.hostname, " "), if_given(options.prefix, ": "),
                       entry.source == log_source::kernel ? "kernel: " : "", entry.message);
    line.resize(std::min(line.size(), max_remote_length));
    if (!options.udp)
        line += options.nul_trailer ? '\0' : '\n';
    return line;
}

} // namespace vx::rirudar
