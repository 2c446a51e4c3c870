// The lines of /etc/inittab: "tty:run levels:action:process".
#pragma once

#include "core/spawn.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vx::init {

enum class inittab_action : uint8_t { sysinit, shutdown, askfirst, askconsole, respawn, askconsolelate, respawnlate };

struct inittab_entry {
    std::string tty; // a name under /dev, a path, or empty
    inittab_action action;
    command_line command;

    bool operator==(const inittab_entry&) const = default;
};

[[nodiscard]] const char* name_of(inittab_action action);

// The usable lines, in order.
[[nodiscard]] std::vector<inittab_entry> parse_inittab(std::string_view text);

} // namespace vx::init
