#include "storage/overlay/data_volume.h"

#include "core/files.h"
#include "core/ulog.h"
#include "storage/common/markers.h"
#include "storage/overlay/mounts.h"
#include "storage/overlay/overlay.h"

#include <sys/mount.h>

namespace vx {
namespace {

// The kernel's jffs2 does not know the end marker, and would take what lies behind it for part of the file system.
void erase_from_end_marker(volume& flash) {
    marker start{};
    for (uint64_t offset = 0; flash.block_size != 0 && offset < flash.size; offset += flash.block_size) {
        if (flash.read(start, offset) && start == end_marker) {
            // The marker goes last, so that the next boot takes up what a power cut has interrupted.
            if (flash.erase(offset + flash.block_size, flash.size - offset - flash.block_size))
                flash.erase(offset, flash.block_size);
            return;
        }
    }
}

} // namespace

const char* file_system_type(volume_content content) {
    switch (content) {
    case volume_content::f2fs:
        return "f2fs";
    case volume_content::ext4:
        return "ext4";
    case volume_content::ubifs:
        return "ubifs";
    default:
        return "jffs2";
    }
}

bool is_already_mounted(const volume& data) {
    const auto mount_point = find_mount_point(data.blk, mounted_as::anything);
    if (mount_point)
        ulog(LOG_ERR, "rootfs_data:%s is already mounted as %s\n", data.blk.c_str(), mount_point->c_str());
    return mount_point.has_value();
}

bool stage_volume(volume& data, volume_content content) {
    if (!mkdir_p(staging_dir)) {
        ulog(LOG_ERR, "failed to mkdir %s: %m\n", staging_dir);
        return false;
    }
    if (content == volume_content::jffs2)
        erase_from_end_marker(data);

    const char* type = file_system_type(content);
    if (mount(data.blk.c_str(), staging_dir, type, MS_NOATIME, nullptr) < 0) {
        ulog(LOG_ERR, "failed to mount -t %s %s %s: %m\n", type, data.blk.c_str(), staging_dir);
        return false;
    }
    return true;
}

bool pivot_to_staged_volume() {
    return mount_move("/tmp", "", "/overlay") && fopivot("/overlay", "/rom");
}

} // namespace vx
