#include "init/common/machine.h"

#include "core/files.h"

#include <cstdlib>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vx::init {

bool in_container() {
    return path_exists("/.dockerenv") || path_exists("/pantavisor") || getenv("container") != nullptr;
}

std::vector<std::string> kernel_arguments(std::string_view command_line, std::string_view name) {
    std::vector<std::string> values;
    for (const std::string_view word : split_words(command_line)) {
        const auto [key, value] = split_once(word, '=');
        if (key == name && value)
            values.emplace_back(*value);
    }
    return values;
}

std::vector<std::string> kernel_arguments(std::string_view name) {
    return kernel_arguments(read_file("/proc/cmdline").value_or(""), name);
}

void mount_dev(unsigned long atime_flag) {
    const unsigned long flags = MS_NOSUID | MS_NOEXEC | atime_flag;
    mount("tmpfs", "/dev", "tmpfs", flags, "mode=0755,size=512K");
    std::ignore = symlink("/tmp/shm", "/dev/shm");
    mkdir("/dev/pts", 0755);
    mount("devpts", "/dev/pts", "devpts", flags, nullptr);
}

void emergency_reboot() {
    sync();
    sleep(2);
    reboot(RB_AUTOBOOT);
    sleep_forever();
}

void sleep_forever() {
    for (;;)
        sleep(1);
}

} // namespace vx::init
