// factoryreset [-y] [-r] [-k]: erases the administrator's changes. A mounted data volume loses its files at once; any
// other is marked, and formatted by the next boot. As jffs2mark it only marks.

#include "core/files.h"
#include "core/options.h"
#include "core/ulog.h"
#include "storage/common/markers.h"
#include "storage/overlay/mounts.h"
#include "storage/overlay/tree.h"
#include "storage/volumes/fs_state.h"
#include "storage/volumes/volume.h"

#include <cstdio>
#include <cstdlib>
#include <mtd/ubi-user.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/reboot.h>

namespace vx::factoryreset {
namespace {

constexpr int failure_status = 255;
constexpr unsigned seconds_before_reboot = 2;

struct request {
    bool confirmed = false;
    bool reboot = false;
    bool mark_only = false;
    backup_archive archive = backup_archive::remove;
};

// Gives nullopt for an unknown option, which main turns into a failure before anything is asked or
// erased. The reboot and archive choices matter only to erase_files; a volume that is merely
// marked ignores them.
std::optional<request> parse_arguments(int argc, char** argv) {
    const std::string_view name = base_name(argv[0]);
    if (name == "jffs2reset")
        ulog(LOG_ERR, "jffs2reset will be deprected, please use factoryreset going forward\n");

    request wanted{.mark_only = name == "jffs2mark"};
    option_scanner options{argc, argv, "yrk"};
    while (const auto option = options.next()) {
        switch (option->key) {
        case 'y':
            wanted.confirmed = true;
            break;
        case 'r':
            wanted.reboot = true;
            break;
        case 'k':
            wanted.archive = backup_archive::keep;
            break;
        default:
            return std::nullopt;
        }
    }
    return wanted;
}

bool ask_for_confirmation() {
    ulog(LOG_WARNING, "This will erase all settings and remove any installed packages. Are you sure? [N/y]\n");
    // Only a lower-case y agrees. An empty line, a capital Y and the end of the input are
    // refusals.
    return std::getchar() == 'y';
}

void erase_files(const volume& data, const std::string& mount_point, const request& wanted) {
    ulog(LOG_INFO, "%s is mounted as %s, only erasing files\n", data.blk.c_str(), mount_point.c_str());
    // The next boot then also erases whatever running programs still write.
    fs_state_set("/overlay", fs_state::pending);
    // overlay_delete spares the state link just written, so a reset cut short is finished by
    // discard_unfinished_contents at the next mount.
    overlay_delete(mount_point, wanted.archive);
    mount(mount_point.c_str(), "/", nullptr, MS_REMOUNT, nullptr);
    // reboot does not write out cached data, so this has to come before it.
    sync();

    if (wanted.reboot) {
        sleep(seconds_before_reboot);
        reboot(RB_AUTOBOOT);
    }
}

// An update to length zero wipes the volume at once, and no data has to follow.
bool empty_ubi_volume(int fd) {
    int64_t new_length = 0;
    return ioctl(fd, UBI_IOCVOLUP, &new_length) == 0;
}

// The marker lands at the start of the freshly opened device, where block_file_identify tests it
// before the file-system magics. An old ext4 superblock further on therefore does not matter.
// fsync brings write errors to light here.
bool write_reset_marker(int fd) {
    return write_all(fd, end_marker) && fsync(fd) == 0;
}

bool mark(volume& data) {
    const auto device = open_file(data.blk, O_WRONLY);
    if (!device) {
        ulog(LOG_ERR, "opening %s failed\n", data.blk.c_str());
        return false;
    }
    ulog(LOG_INFO, "%s will be erased on next mount\n", data.blk.c_str());

    // A UBI volume is changed through an update instead of plain writes, so its contents are
    // identified first to pick the way.
    const bool is_ubi = data.identify() == volume_content::ubifs;
    const bool marked = is_ubi ? empty_ubi_volume(device->get()) : write_reset_marker(device->get());
    if (!marked)
        ulog(LOG_ERR, "writing %s failed: %m\n", data.blk.c_str());
    return marked;
}

bool reset(const request& wanted) {
    if (!wanted.confirmed && !ask_for_confirmation())
        return false;
    if (!find_filesystem("overlay")) {
        ulog(LOG_ERR, "overlayfs not supported by kernel\n");
        return false;
    }
    const auto data = volume_find(data_volume_name);
    if (!data) {
        ulog(LOG_ERR, "MTD partition 'rootfs_data' not found\n");
        return false;
    }
    data->init();

    // With mark_only the mount is not looked for, so a mounted volume is marked as well and its
    // files stay for now.
    if (!wanted.mark_only) {
        if (const auto mount_point = find_mount_point(data->blk, mounted_as::data_file_system)) {
            erase_files(*data, *mount_point, wanted);
            return true;
        }
        ulog(LOG_INFO, "%s is not mounted\n", data->blk.c_str());
    }
    return mark(*data);
}

} // namespace
} // namespace vx::factoryreset

int main(int argc, char** argv) {
    using namespace vx::factoryreset;
    const auto wanted = parse_arguments(argc, argv);
    // A refused confirmation ends with the failure status too, like a missing volume.
    return wanted && reset(*wanted) ? EXIT_SUCCESS : failure_status;
}
