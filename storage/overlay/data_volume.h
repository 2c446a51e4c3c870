// The steps of mounting the data volume, which the boot and the later switch from a RAM overlay share.
#pragma once

#include "storage/volumes/volume.h"

namespace vx {

inline constexpr const char* staging_dir = "/tmp/overlay";
inline constexpr const char* ram_overlay_dir = "/tmp/root";

[[nodiscard]] const char* file_system_type(volume_content content);

// Logs where, if it is.
[[nodiscard]] bool is_already_mounted(const volume& data);

// Mounts the volume at `staging_dir`.
[[nodiscard]] bool stage_volume(volume& data, volume_content content);

// Moves it from there to /overlay, and lays the overlay.
[[nodiscard]] bool pivot_to_staged_volume();

} // namespace vx
