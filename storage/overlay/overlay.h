// Making the read-only root writable, by laying an overlay over it. Afterwards:
//
//     /          the overlay
//     /rom       the firmware as it was built
//     /overlay   the data volume, with the changes in upper/ (a RAM overlay has them in /tmp/root)
//
// Whatever fails has logged why.
#pragma once

#include "core/export.h"
#include "core/text.h"
#include "storage/volumes/volume.h"

namespace vx {

// Lays an overlay, with its changes below `rw_root`, over the present root, which moves to `ro_root`.
[[nodiscard]] VX_EXPORT bool fopivot(const std::string& rw_root, std::string_view ro_root);

// An overlay whose changes last until the next boot.
VX_EXPORT bool ramoverlay();

// An overlay on a volume that holds a file system. If that cannot be had, a RAM overlay.
VX_EXPORT bool mount_overlay(volume& data);

// Moves a running system from its RAM overlay to a volume that was not ready at boot.
VX_EXPORT bool jffs2_switch(volume& data);

// Hands the root to an external device, if the block tool finds one. `prefix` is where a data volume that may hold the
// tool is mounted.
[[nodiscard]] VX_EXPORT bool mount_extroot(std::string_view prefix);

// Two RAM overlays, into which the snapshot tool unpacks the data and the configuration.
VX_EXPORT bool mount_snapshot(volume& flash);

VX_EXPORT void selinux_restorecon(const std::string& path);

} // namespace vx
