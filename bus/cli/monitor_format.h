// Bus traffic as `ubus monitor` shows it.
#pragma once

#include "core/blob.h"

#include <optional>
#include <string>

namespace vx::ubus_cli {

// Shows everything until it is narrowed.
struct monitor_filter {
    // These two return false for a word that they do not know.
    [[nodiscard]] bool include_type(std::string_view name);
    [[nodiscard]] bool choose_direction(std::string_view letter);

    [[nodiscard]] bool shows(uint32_t type, bool sent_by_daemon) const;

    uint32_t type_bits = 0;
    std::optional<bool> sent;
};

// One line without its end; nothing for a message that the filter hides.
[[nodiscard]] std::optional<std::string> format_monitor_copy(blob_attr copy, const monitor_filter& filter);

} // namespace vx::ubus_cli
