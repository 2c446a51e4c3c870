// udevtrigger: has the kernel announce once more the devices that it found before anyone was listening.

#include "core/files.h"
#include "core/options.h"
#include "core/ulog.h"

#include <cstdio>
#include <sys/stat.h>

namespace vx::init {
namespace {

constexpr const char* usage = "Usage: udevtrigger OPTIONS\n"
                              "  -v                     print the list of devices while running\n"
                              "  -n                     do not actually trigger the events\n"
                              "  -h                     print this text\n";

// Its length is also what trigger_uevent() cuts off the front of a printed path.
constexpr std::string_view sysfs = "/sys";

struct settings {
    bool verbose = false;
    bool dry_run = false;
};

// Gives full paths. A directory that is missing or unreadable counts as empty, so callers need not
// check for it.
std::vector<std::string> visible_entries(const std::string& directory) {
    std::vector<std::string> paths;
    for (const std::string& name : list_directory(directory).value_or(std::vector<std::string>{})) {
        if (!name.starts_with('.'))
            paths.push_back(concat(directory, "/", name));
    }
    return paths;
}

// Devices are listed under /sys/bus/NAME/devices and directly under /sys/class/NAME.
std::vector<std::string> device_directories() {
    std::vector<std::string> directories;
    for (const std::string& bus : visible_entries("/sys/bus"))
        directories.push_back(bus + "/devices");
    for (std::string& device_class : visible_entries("/sys/class"))
        directories.push_back(std::move(device_class));
    // Only for kernels without the block class, which would otherwise list the same disks a second
    // time.
    if (!path_exists("/sys/class/block"))
        directories.emplace_back("/sys/block");
    return directories;
}

// Tests the mode bits and not whether this process has access. As stat follows links, the entry
// may be a link to the device.
bool has_attribute(const std::string& entry, std::string_view name, mode_t permission) {
    struct stat status{};
    return stat(concat(entry, "/", name).c_str(), &status) == 0 && (status.st_mode & permission) != 0;
}

// Links in sysfs climb some levels and then only descend.
std::string resolve(const std::string& entry) {
    constexpr std::string_view parent = "../";

    // For /sys/class/mem/null with the link "../../devices/virtual/mem/null", the directory climbs
    // from /sys/class/mem to /sys, and the result is /sys/devices/virtual/mem/null. An entry that
    // is no link is returned as it is.
    const auto link = read_link(entry);
    if (!link)
        return entry;
    std::string_view directory = directory_name(entry);
    std::string_view target = *link;
    for (; target.starts_with(parent); target.remove_prefix(parent.size()))
        directory = directory_name(directory);
    return concat(directory, "/", target);
}

void trigger_uevent(const std::string& device, const settings& chosen) {
    // Printing comes before the dry-run check, so that -v and -n together list the devices without
    // triggering them.
    if (chosen.verbose)
        std::puts(device.c_str() + sysfs.size());
    if (chosen.dry_run)
        return;

    const std::string path = device + "/uevent";
    const auto file = open_file(path, O_WRONLY);
    // A device whose file cannot be opened, perhaps because it has just gone, is passed over
    // silently; only a failed write is logged.
    if (file && !write_all(file->get(), "add"))
        ulog(LOG_INFO, "%s: error on triggering %s: %m\n", __func__, path.c_str());
}

} // namespace
} // namespace vx::init

int main(int argc, char** argv) {
    using namespace vx;
    using namespace vx::init;

    settings chosen;
    option_scanner options{argc, argv, "vnh"};
    while (const auto option = options.next()) {
        switch (option->key) {
        case 'v':
            chosen.verbose = true;
            break;
        case 'n':
            chosen.dry_run = true;
            break;
        case 'h':
            std::fputs(usage, stdout);
            return 0;
        default:
            return 0;
        }
    }

    ulog_open(ulog_syslog, LOG_DAEMON, "udevtrigger");
    for (const std::string& directory : device_directories()) {
        for (const std::string& entry : visible_entries(directory)) {
            // Only entries with a device number have a "dev" file, so network interfaces, for
            // example, are not triggered.
            if (has_attribute(entry, "dev", S_IRUSR) && has_attribute(entry, "uevent", S_IWUSR))
                trigger_uevent(resolve(entry), chosen);
        }
    }
}
