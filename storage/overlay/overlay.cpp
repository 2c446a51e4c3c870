/*
 * Mounts a writable layer and makes an overlay of it and the present root the new root. The RAM
 * and snapshot paths go through pivot_to_tmpfs to fopivot, which does the mounting. A data volume
 * is first staged, offered to extroot and emptied if it is unfinished, and a failure on that path
 * ends in a RAM overlay. Since a pivot changes what "/" means, the steps cannot be reordered.
 */
#include "storage/overlay/overlay.h"

#include "core/files.h"
#include "core/ulog.h"
#include "storage/common/commands.h"
#include "storage/overlay/data_volume.h"
#include "storage/overlay/mounts.h"
#include "storage/overlay/tree.h"
#include "storage/volumes/fs_state.h"
#include "storage/volumes/snapshot.h"

#include <cstdio>
#include <sys/mount.h>

namespace vx {
namespace {

bool pivot_to_tmpfs(const char* dir) {
    if (!mkdir_p(dir) || mount("tmpfs", dir, "tmpfs", MS_NOATIME, "mode=0755") < 0) {
        ulog(LOG_ERR, "failed to mount -t tmpfs tmpfs %s: %m\n", dir);
        return false;
    }
    return fopivot(dir, "/rom");
}

// What a first boot or a factory reset has left half done is no base to build on.
void discard_unfinished_contents() {
    if (fs_state_get(staging_dir) == fs_state::ready)
        return;
    // The state is recorded before anything is deleted, so a power cut halfway leaves the volume
    // marked as pending. If it cannot be recorded, the contents stay.
    if (!fs_state_set(staging_dir, fs_state::pending)) {
        ulog(LOG_ERR, "unable to set filesystem state\n");
        return;
    }
    ulog(LOG_INFO, "overlay filesystem has not been fully initialized yet\n");
    overlay_delete(staging_dir, backup_archive::keep);
}

bool unpack_snapshot(const char* command, const char* dir) {
    if (run_tool({"/sbin/snapshot", command}, {"SNAPSHOT=magic"}) != 0) {
        std::perror("system");
        return false;
    }
    foreachdir(dir, handle_whiteout);
    return true;
}

} // namespace

void selinux_restorecon(const std::string& path) {
    constexpr const char* program = "/sbin/restorecon";
    if (path_exists(program) && run_tool({program, path}) != 0)
        ulog(LOG_WARNING, "%s %s failed\n", program, path.c_str());
}

bool fopivot(const std::string& rw_root, std::string_view ro_root) {
    if (!find_filesystem("overlay")) {
        ulog(LOG_ERR, "BUG: no suitable fs found\n");
        return false;
    }

    const std::string upper = rw_root + "/upper", work = rw_root + "/work";
    // A missing upper/ means a fresh layer, which gets its labels before anything is created in
    // it.
    if (!path_exists(upper))
        selinux_restorecon(rw_root);
    if (!mkdir_p(upper) || !mkdir_p(work)) {
        ulog(LOG_ERR, "failed to mkdir in %s: %m\n", rw_root.c_str());
        return false;
    }
    // From upper/ the archive shows up in the root of the new overlay, so it has to move before
    // the mount. The result is ignored, as having no archive is normal.
    std::rename(concat(rw_root, "/", backup_archive_name).c_str(), concat(upper, "/", backup_archive_name).c_str());

    const std::string options = concat("lowerdir=/,upperdir=", upper, ",workdir=", work);
    if (mount(("overlayfs:" + rw_root).c_str(), "/mnt", "overlay", MS_NOATIME, options.c_str()) < 0) {
        ulog(LOG_ERR, "mount failed: %m, options %s\n", options.c_str());
        return false;
    }
    if (pivot("/mnt", ro_root))
        return true;
    // Frees /mnt for a further attempt, such as the RAM overlay that mount_overlay falls back to.
    umount("/mnt");
    return false;
}

bool ramoverlay() {
    return pivot_to_tmpfs(ram_overlay_dir);
}

bool mount_overlay(volume& data) {
    if (is_already_mounted(data))
        return false;

    const volume_content content = data.identify();
    if (stage_volume(data, content)) {
        if (mount_extroot(staging_dir)) {
            ulog(LOG_INFO, "switched to extroot\n");
            return true;
        }
        discard_unfinished_contents();
        ulog(LOG_INFO, "switching to %s overlay\n", file_system_type(content));
        if (pivot_to_staged_volume())
            return true;
    }
    ulog(LOG_ERR, "switching to %s failed - fallback to ramoverlay\n", file_system_type(content));
    return ramoverlay();
}

bool mount_snapshot(volume& flash) {
    snapshot_sync(flash);
    unlink(snapshot_config_file.c_str());

    if (!pivot_to_tmpfs("/overlay") || !unpack_snapshot("unpack", "/overlay/"))
        return false;
    if (!mkdir_p("/volatile", 0700)) {
        std::perror("mkdir");
        return false;
    }
    if (!pivot_to_tmpfs("/volatile"))
        return false;
    // The first overlay is now the old root at /rom, so the firmware lies at /rom/rom. /volatile
    // is moved first, because the second move covers /rom.
    mount_move("/rom", "", "/volatile");
    mount_move("/rom", "", "/rom");
    return unpack_snapshot("config_unpack", "/volatile/");
}

} // namespace vx
