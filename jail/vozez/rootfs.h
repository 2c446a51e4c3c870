// The jail's root file system: the standard mounts, and the build of the root in the jail's first process, which
// then enters it.
//
// Targets are resolved inside the new root and never leave it, whatever links an external root or an overlay holds,
// so that nothing the jailed program can write redirects a mount onto the host.
#pragma once

#include "core/delegate.h"
#include "jail/vozez/config.h"

namespace vx::jail {

// Added by the parent before the clone, when the jail has a mount namespace.
void add_standard_mounts(const jail_config& config, mount_list& mounts);

struct root_layout {
    std::string root;                   // the jail root, made by the parent
    std::optional<std::string> overlay; // the tmpfs overlay directory, made by the parent
    std::optional<std::string> console; // the pseudo-terminal to bind onto /dev/console
};

// Runs between the two mount steps, inside the new root before it is entered.
using before_pivot_function = function_ref<bool()>;

// Builds the root and pivots into it. False after a message.
[[nodiscard]] bool build_root(const jail_config& config, const mount_list& mounts, const root_layout& layout,
                              before_pivot_function before_pivot);

// The directory of the resolver file that the host's network manager writes for a jail with its own network.
[[nodiscard]] std::string resolver_directory(std::string_view jail_name);

} // namespace vx::jail
