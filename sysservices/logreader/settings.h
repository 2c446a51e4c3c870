// rirudar's command line.
#pragma once

#include "core/regex.h"
#include "sysservices/log/entry.h"

#include <bitset>

namespace vx::rirudar {

struct settings {
    zstring_view bus_socket;
    std::optional<uint32_t> lines;
    bool follow = false;
    zstring_view pid_file;

    std::bitset<128> included_facilities;
    std::bitset<128> excluded_facilities;
    std::optional<posix_regex> pattern;
    bool exact_time = false;

    zstring_view file;
    std::optional<int64_t> file_limit; // bytes

    zstring_view server;
    zstring_view port;
    bool udp = false;
    bool nul_trailer = false;
    zstring_view hostname;
    zstring_view prefix;

    [[nodiscard]] bool selects(const log_entry& entry) const;
};

// Prints the usage text if the command line is wrong.
std::optional<settings> parse_settings(int argc, char** argv);

} // namespace vx::rirudar
