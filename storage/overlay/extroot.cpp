// An external device as the root, or as its overlay. Finding and mounting it is the job of the block tool, which is
// installed separately.

#include "core/files.h"
#include "core/ulog.h"
#include "storage/common/commands.h"
#include "storage/overlay/data_volume.h"
#include "storage/overlay/mounts.h"
#include "storage/overlay/overlay.h"

#include <sys/mount.h>

namespace vx {
namespace {

constexpr const char* extroot_dir = "/tmp/extroot";
constexpr const char* whole_root_dir = "/tmp/extroot/mnt";
constexpr const char* overlay_dir = "/tmp/extroot/overlay";

std::optional<std::string> find_block_tool(std::string_view prefix) {
    for (const std::string& root : {concat(prefix, "/upper"), std::string{prefix}, std::string{}}) {
        if (std::string tool = root + "/sbin/block"; is_regular_file(tool))
            return tool;
    }
    return std::nullopt;
}

// The tool, its libraries and the device's drivers may all be on the data volume, which is not yet part of the root.
bool run_block_tool(const std::string& tool, std::string_view prefix) {
    const std::string root = concat(prefix, is_directory(concat(prefix, "/upper/lib")) ? "/upper" : "");
    std::vector<std::string> environment;
    if (is_directory(root + "/lib")) {
        ulog(LOG_INFO, "loading kmods from internal overlay\n");
        environment.push_back(concat("LD_LIBRARY_PATH=", root, "/lib"));
        if (run_tool({"/sbin/kmodloader", root + "/etc/modules-boot.d/"}, environment) != 0)
            ulog(LOG_ERR, "failed to launch kmodloader from internal overlay\n");
    }
    return mkdir_p(extroot_dir) && run_tool({tool, "extroot"}, environment) == 0;
}

bool switch_to_whole_root() {
    mount("/dev/root", "/", nullptr, MS_REMOUNT | MS_NOATIME | MS_RDONLY, nullptr);
    for (const char* dir : {"/proc", "/dev", "/sys", "/tmp", "/rom"})
        mkdir_p(concat(whole_root_dir, dir));

    if (!mount_move(extroot_dir, "", "/mnt"))
        ulog(LOG_ERR, "moving pivotroot failed - continue normal boot\n");
    else if (!pivot("/mnt", "/rom"))
        ulog(LOG_ERR, "switching to pivotroot failed - continue normal boot\n");
    else
        return true;
    umount("/mnt");
    return false;
}

bool switch_to_external_overlay() {
    if (!mount_move(extroot_dir, "", "/overlay"))
        ulog(LOG_ERR, "moving extroot failed - continue normal boot\n");
    else if (!fopivot("/overlay", "/rom"))
        ulog(LOG_ERR, "switching to extroot failed - continue normal boot\n");
    else
        return true;
    umount("/overlay");
    return false;
}

bool switch_to_mounted_device() {
    if (find_mount(whole_root_dir))
        return switch_to_whole_root();
    return find_mount(overlay_dir) && switch_to_external_overlay();
}

} // namespace

bool mount_extroot(std::string_view prefix) {
    const auto tool = find_block_tool(prefix);
    if (!tool || !run_block_tool(*tool, prefix) || !switch_to_mounted_device())
        return false;

    umount(staging_dir);
    for (const char* dir : {staging_dir, whole_root_dir, overlay_dir, extroot_dir})
        rmdir(dir);
    return true;
}

} // namespace vx
