// Erasing a whole flash partition is slow, so a boot that finds it unprepared runs on a RAM overlay, and moves to the
// flash only when everything else is done.

#include "core/files.h"
#include "core/ulog.h"
#include "storage/common/commands.h"
#include "storage/overlay/data_volume.h"
#include "storage/overlay/mounts.h"
#include "storage/overlay/overlay.h"
#include "storage/overlay/tree.h"
#include "storage/volumes/fs_state.h"

#include <sys/mount.h>

namespace vx {
namespace {

constexpr const char* switch_mark = "/tmp/.switch_jffs2";
constexpr const char* flash_dir = "/rom/overlay"; // which is /overlay once /rom is the root again

bool mount_fresh_jffs2(volume& flash) {
    if (const auto mark = open_file(switch_mark, O_WRONLY | O_CREAT | O_EXCL, 0600); !mark) {
        if (mark.error() == EEXIST)
            ulog(LOG_ERR, "jffs2 switch already running\n");
        else
            ulog(LOG_ERR, "failed - cannot create jffs2 switch mark: %m\n");
        return false;
    }
    const scope_exit remove_mark{[] { unlink(switch_mark); }};

    if (!flash.erase_all() || mount(flash.blk.c_str(), flash_dir, "jffs2", MS_NOATIME, nullptr) < 0) {
        ulog(LOG_ERR, "failed - mount -t jffs2 %s %s: %m\n", flash.blk.c_str(), flash_dir);
        return false;
    }
    selinux_restorecon(flash_dir);
    return true;
}

// The root is read-only from here on, so that no change falls between the two overlays.
bool copy_changes_and_leave_ram_overlay() {
    if (mount("none", "/", nullptr, MS_REMOUNT | MS_NOATIME | MS_RDONLY, nullptr) < 0) {
        ulog(LOG_ERR, "failed - mount -o remount,ro none: %m\n");
        return false;
    }
    if (run_shell("cp -a /tmp/root/* /rom/overlay") != 0)
        ulog(LOG_ERR, "failed - cp -a /tmp/root/* /rom/overlay: %m\n");
    else if (!pivot("/rom", "/mnt"))
        ulog(LOG_ERR, "failed - pivot /rom /mnt: %m\n");
    else
        return true;
    mount("none", "/", nullptr, MS_REMOUNT | MS_NOATIME, nullptr);
    return false;
}

// What the boot has mounted in the old root, which is now parked at `ram_overlay_dir`.
void take_over_mounts() {
    for (const mount_entry& entry : read_mount_table()) {
        std::string_view path = entry.point;
        if (consume_prefix(path, ram_overlay_dir) && path.starts_with('/'))
            mount_move(ram_overlay_dir, "", path);
    }
}

void finish_flash_overlay() {
    ulog(LOG_INFO, "performing overlay whiteout\n");
    umount2(ram_overlay_dir, MNT_DETACH);
    foreachdir("/overlay/", handle_whiteout);

    ulog(LOG_INFO, "synchronizing overlay\n");
    foreachdir("/tmp/root/upper", remove_whiteout_devices); // the flash has them, and an overlay refuses them
    if (run_shell("cp -a /tmp/root/upper/* / 2>/dev/null") != 0)
        ulog(LOG_ERR, "failed to sync jffs2 overlay\n");
}

bool switch_to_jffs2(volume& flash) {
    if (!mount_fresh_jffs2(flash) || !copy_changes_and_leave_ram_overlay())
        return false;
    if (!mount_move("/mnt", ram_overlay_dir, "")) {
        ulog(LOG_ERR, "failed - mount -o move /mnt /tmp/root %m\n");
        return false;
    }
    const bool pivoted = fopivot("/overlay", "/rom");
    take_over_mounts();
    if (pivoted)
        finish_flash_overlay();
    return pivoted;
}

bool switch_to(volume& data) {
    switch (const volume_content content = data.identify()) {
    case volume_content::ubifs:
    case volume_content::f2fs:
    case volume_content::ext4:
        if (stage_volume(data, content) && pivot_to_staged_volume())
            return true;
        ulog(LOG_ERR, "switching to %s failed\n", file_system_type(content));
        return false;
    case volume_content::unknown:
        ulog(LOG_WARNING, "no jffs2 marker found\n");
        [[fallthrough]];
    case volume_content::reset_marker:
        return switch_to_jffs2(data);
    case volume_content::unreadable:
        return false;
    default:
        return true;
    }
}

} // namespace

bool jffs2_switch(volume& data) {
    if (!find_overlay_mount(concat("overlayfs:", ram_overlay_dir)))
        return false;
    if (!find_filesystem("overlay")) {
        ulog(LOG_ERR, "overlayfs not supported by kernel\n");
        return false;
    }
    if (!data.init() || is_already_mounted(data) || !switch_to(data))
        return false;
    sync();
    fs_state_set("/overlay", fs_state::ready);
    return true;
}

} // namespace vx
