#include "core/files.h"
#include "storage/volumes/block.h"
#include "storage/volumes/drivers.h"

namespace vx {
namespace {

constexpr size_t compared_name_length = 64;

// The value of the first "key=value" among the entries.
std::optional<std::string_view> value_of(std::span<const std::string_view> entries, std::string_view key) {
    for (const std::string_view entry : entries) {
        if (const auto [name, value] = split_once(entry, '='); name == key && value)
            return value;
    }
    return std::nullopt;
}

// The sysfs directories to look at. Other disks than the root's are searched only when that is known to be wanted: one
// that was plugged in by chance must not become the overlay.
std::vector<std::string> candidates() {
    const std::string command_line = read_file("/proc/cmdline").value_or("");
    const auto arguments = split_words(command_line);
    if (value_of(arguments, "voltools_ignore_partname") == "1")
        return {};

    auto root = value_of(arguments, "root");
    if (root && consume_prefix(*root, "/dev/")) {
        const std::string device = concat("/sys/class/block/", *root);
        return glob_paths(device + (path_exists(device + "/partition") ? "/../*" : "/*"));
    }
    if (!root || value_of(arguments, "voltools_partname_fallback_scan") == "1")
        return glob_paths("/sys/class/block/*");
    return {};
}

bool has_name(const std::string& partition, std::string_view name) {
    const std::string uevent = read_file(partition + "/uevent").value_or("");
    const auto found = value_of(split(uevent, '\n'), "PARTNAME");
    return found && found->substr(0, compared_name_length) == name.substr(0, compared_name_length);
}

} // namespace

std::unique_ptr<volume> find_partname_volume(std::string_view name) {
    for (const std::string& partition : candidates()) {
        if (has_name(partition, name))
            return std::make_unique<block_volume>(name, concat("/dev/", base_name(partition)));
    }
    return nullptr;
}

} // namespace vx
