/*
 * Replaces /dev, starts udevtrigger and reports completion once things are quiet. The exit of
 * udevtrigger arms a timer of 500ms, each note_activity() during that time starts it afresh, and
 * its expiry calls the completion callback. In a container /dev is left as it is, but the trigger
 * still runs.
 */
#include "init/varoz/boot/coldplug.h"

#include "init/common/machine.h"
#include "init/common/process.h"
#include "init/varoz/log.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace vx::init {
namespace {

constexpr auto quiet_period = 500ms;

void replace_dev() {
    // Mounted on top of /dev, so it goes first.
    umount2("/dev/pts", MNT_DETACH);
    umount2("/dev/", MNT_DETACH);
    mount_dev(MS_NOATIME);

    // varoz needs these before their events arrive.
    const mode_t old_mask = umask(0);
    mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3));
    mknod("/dev/kmsg", S_IFCHR | 0600, makedev(1, 11));
    mknod("/dev/console", S_IFCHR | 0600, makedev(5, 1));
    umask(old_mask);
}

} // namespace

void coldplug::start() {
    if (!in_container())
        replace_dev();

    const auto pid = start_program("coldplug", {"udevtrigger"});
    if (!pid) {
        ulog(LOG_ERR, "Failed to start new coldplug instance: %m\n");
        return;
    }
    uloop_process_add(trigger_, *pid);
    ulog(debug(4), "Launched coldplug instance, pid=%d\n", *pid);
}

void coldplug::note_activity() {
    // Activity only prolongs a wait that has begun: before udevtrigger ends or after completion it
    // has no effect.
    if (quiet_timer_.pending())
        uloop_timeout_set(quiet_timer_, quiet_period);
}

void coldplug::on_trigger_exit(int /*wait_status*/) {
    ulog(debug(4), "Finished udevtrigger\n");
    uloop_timeout_set(quiet_timer_, quiet_period);
}

void coldplug::on_quiet() {
    ulog(debug(4), "Coldplug complete\n");
    on_complete_();
}

} // namespace vx::init
