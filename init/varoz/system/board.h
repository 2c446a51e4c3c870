// What the machine is and how it is doing: the replies of "board" and "info".
#pragma once

#include "core/blobmsg.h"

#include <optional>
#include <string>
#include <string_view>

namespace vx::init {

void add_board_identity(blob_buf& out, bool booted_from_initramfs);
// False when the figures cannot be had.
[[nodiscard]] bool add_resource_figures(blob_buf& out);

// These read the text of /proc/cpuinfo, /proc/self/mounts and /usr/lib/os-release.
[[nodiscard]] std::optional<std::string> processor_name(std::string_view cpuinfo);
[[nodiscard]] std::optional<std::string> root_file_system_type(std::string_view mounts);
void add_release(blob_buf& out, std::string_view os_release);

} // namespace vx::init
