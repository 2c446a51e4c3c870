/*
 * Readies a freshly started machine in a fixed order: kernel file systems, device nodes, console,
 * /tmp. The order matters because the nodes are made from the links under /sys/dev, which need
 * sysfs. In a container the first two steps are left out. Mount and mknod results are dropped, so
 * a failed step does not stop the later ones.
 */
#include "init/early/mounts.h"

#include "core/files.h"
#include "init/common/debug.h"
#include "init/common/machine.h"
#include "init/common/process.h"

#include <cstdlib>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace vx::init {
namespace {

void mount_kernel_interfaces() {
    constexpr unsigned long flags = MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_RELATIME;
    mount("proc", "/proc", "proc", flags, nullptr);
    mount("sysfs", "/sys", "sysfs", flags, nullptr);
    mount("efivars", "/sys/firmware/efi/efivars", "efivarfs", flags, nullptr);
    // This mount point lies inside sysfs, so it has to come after that mount.
    mount("cgroup2", "/sys/fs/cgroup", "cgroup2", flags, "nsdelegate");
}

// The directory holds a link "<major>:<minor>" to each device.
void create_nodes(zstring_view directory, mode_t type) {
    for (const std::string& entry : list_directory(directory).value_or(std::vector<std::string>{})) {
        const auto [major_text, minor_text] = split_once(entry, ':');
        const auto major_number = parse_number<unsigned>(major_text);
        const auto minor_number = parse_number<unsigned>(minor_text.value_or(""));
        const auto device = read_link(concat(directory, "/", entry));
        if (!major_number || !minor_number || !device)
            continue;

        // The link's last component becomes the name: "1:3" pointing to
        // "../../devices/virtual/mem/null" gives "null".
        const std::string name{base_name(*device)};
        ulog(debug(4), "Creating %s device %s(%u,%u)\n", type == S_IFBLK ? "block" : "character", name.c_str(),
             *major_number, *minor_number);
        mknod(device_path(name).c_str(), type | 0600, makedev(*major_number, *minor_number));
    }
}

void populate_dev() {
    mount_dev(MS_RELATIME);
    // Made before the nodes from sysfs: the later mknod for 1:3 finds the name taken and fails, so
    // the mode stays 0666 and not 0600.
    mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3));
    create_nodes("/sys/dev/block", S_IFBLK);
    create_nodes("/sys/dev/char", S_IFCHR);
}

void open_console() {
    constexpr const char* console = "/dev/console";
    struct stat status{};
    if (stat(console, &status) < 0)
        ulog(LOG_ERR, "Failed to stat %s: %m\n", console);
    else
        attach_console(console);
}

void mount_tmp() {
    mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOATIME, "mode=01777");
    mkdir("/tmp/shm", 01777);
    for (const char* directory : {"/tmp/run", "/tmp/lock", "/tmp/state"})
        mkdir(directory, 0755);
}

} // namespace

void prepare_machine() {
    // With an empty mask the modes below apply as written; a mask of 022 would turn 0666 into
    // 0644.
    const mode_t old_mask = umask(0);
    if (!in_container()) {
        mount_kernel_interfaces();
        populate_dev();
    }
    std::ignore = chdir("/");
    open_console();
    mount_tmp();
    umask(old_mask);

    setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    ulog(LOG_INFO, "Console is alive\n");
}

} // namespace vx::init
