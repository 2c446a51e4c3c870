// Reading an OCI runtime bundle: its "config.json" becomes the jail's configuration and mount entries.
#pragma once

#include "jail/vozez/config.h"

namespace vx::jail {

// Nothing, or the errno value that says what was wrong: ENODATA or ENOENT for a missing member, ERANGE for a value out
// of range, ENOTSUP for an unsupported member, EINVAL for a malformed one, EPERM for a sysctl or host name that would
// change the host rather than the container (after a message that says which).
[[nodiscard]] std::optional<int> read_bundle(const std::string& directory, jail_config& config, mount_list& mounts);

// The same for a parsed "config.json", for tests.
[[nodiscard]] std::optional<int> read_bundle_config(blob_attr bundle, const std::string& directory, jail_config& config,
                                                    mount_list& mounts);

// The flag word, propagation and file-system options of a mount's option list.
struct mount_options {
    unsigned long flags = 0;
    unsigned long propagation = 0;
    std::string options;
    bool tolerate_failure = false;
};

[[nodiscard]] mount_options parse_mount_options(blob_attr options);

} // namespace vx::jail
