// An entry of the system log, and the table as which it travels from dora to its readers.
#pragma once

#include "core/blobmsg.h"

#include <optional>

namespace vx {

inline constexpr const char* log_object_name = "log";

enum class log_source : uint32_t { kernel = 0, syslog = 1 };

struct log_entry {
    uint32_t id = 0;
    uint32_t priority = 0; // as in syslog: the facility times 8, plus the level
    log_source source = log_source::syslog;
    int64_t seconds = 0; // since the epoch
    int32_t nanoseconds = 0;
    std::string_view message{};

    [[nodiscard]] unsigned facility() const { return (priority >> 3) & 0x7f; }
    [[nodiscard]] unsigned level() const { return priority & 7; }
    [[nodiscard]] unsigned milliseconds() const { return static_cast<unsigned>(nanoseconds / 1'000'000); }
};

// Adds the members to the open table.
void add_log_entry(blob_buf& table, const log_entry& entry);
// Nothing if a member is missing. The message stays in the table.
std::optional<log_entry> parse_log_entry(blob_attr table);

} // namespace vx
