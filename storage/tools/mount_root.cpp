// mount_root [start [OPTIONS]] | ram | stop | done: gives the system its writable root.

#include "core/files.h"
#include "core/ulog.h"
#include "storage/overlay/overlay.h"
#include "storage/volumes/fs_state.h"

#include <cstdlib>
#include <sys/mount.h>

namespace vx::mount_root {
namespace {

constexpr int failure_status = 255;

bool in_preinit() {
    // The variable counts by its presence, even if it is empty.
    return std::getenv("PREINIT") != nullptr || path_exists("/tmp/.preinit");
}

// For a root that needs no overlay. Preinit separates the options with blanks.
void remount_root_writable(zstring_view options) {
    if (const auto root = volume_find("rootfs"))
        root->init();
    if (options.empty())
        ulog(LOG_NOTICE, "mounting /dev/root\n");
    else
        ulog(LOG_NOTICE, "mounting /dev/root with options %s\n", options.c_str());
    // Leaving out MS_RDONLY is what makes the root writable. The kernel wants commas between
    // options, so "a b" becomes "a,b".
    if (mount("/dev/root", "/", nullptr, MS_REMOUNT | MS_NOATIME, join(split_words(options), ",").c_str()) < 0)
        ulog(LOG_ERR, "failed to remount /dev/root: %m\n");
}

void mount_data_volume(volume& data) {
    // init comes first because a block volume formats itself there if it is blank or marked, and
    // identify then reports the new file system.
    data.init();
    switch (data.identify()) {
    case volume_content::unknown:
        ulog(LOG_WARNING, "no usable overlay filesystem found, using tmpfs overlay\n");
        ramoverlay();
        break;
    // The RAM overlay bridges the time until done calls jffs2_switch.
    case volume_content::reset_marker:
        ulog(LOG_NOTICE, "jffs2 not ready yet, using temporary tmpfs overlay\n");
        ramoverlay();
        break;
    case volume_content::snapshot:
        mount_snapshot(data);
        break;
    case volume_content::jffs2:
    case volume_content::ubifs:
    case volume_content::f2fs:
    case volume_content::ext4:
        mount_overlay(data);
        break;
    // Nothing is mounted for these two, and the root stays as it was.
    case volume_content::archive:
    case volume_content::unreadable:
        break;
    }
}

// Once begun it succeeds: the boot goes on with whatever root it gets.
bool start(zstring_view options) {
    // The check comes first, so a call outside preinit changes nothing.
    if (!in_preinit())
        return false;
    const auto data = volume_find(data_volume_name);
    if (!data)
        remount_root_writable(options);
    // An external root takes precedence over the data volume. The prefix is empty, as no data
    // volume is mounted yet; mount_overlay asks again with the staging directory.
    if (mount_extroot(""))
        ulog(LOG_NOTICE, "switched to extroot\n");
    else if (data)
        mount_data_volume(*data);
    return true;
}

bool done() {
    const auto data = volume_find(data_volume_name);
    if (!data)
        return false;
    switch (data->identify()) {
    case volume_content::unknown:
    case volume_content::reset_marker:
        return jffs2_switch(*data);
    case volume_content::jffs2:
    case volume_content::ubifs:
    case volume_content::f2fs:
    case volume_content::ext4:
        // discard_unfinished_contents looks for this state at the next boot and would empty the
        // volume without it.
        fs_state_set("/overlay", fs_state::ready);
        return true;
    default:
        return true;
    }
}

bool run(std::string_view command, zstring_view options) {
    if (command == "start")
        return start(options);
    if (command == "ram")
        return ramoverlay();
    // Does nothing itself and merely reports whether SHUTDOWN is set.
    if (command == "stop")
        return std::getenv("SHUTDOWN") != nullptr;
    return command == "done" && done();
}

} // namespace
} // namespace vx::mount_root

int main(int argc, char** argv) {
    using namespace vx::mount_root;
    return run(argc > 1 ? argv[1] : "start", argc > 2 ? argv[2] : "") ? EXIT_SUCCESS : failure_status;
}
