/*
 * Finds UBI volumes by the names that sysfs gives for them, provided that find_filesystem() knows
 * ubifs. The search skips volumes that are in use as block devices and returns the first match,
 * whose size is read only in init().
 */
#include "core/files.h"
#include "core/ulog.h"
#include "storage/overlay/mounts.h"
#include "storage/volumes/attributes.h"
#include "storage/volumes/drivers.h"

namespace vx {
namespace {

class ubi_volume final : public volume {
public:
    ubi_volume(std::string_view volume_name, const std::string& directory)
        : volume{volume_name, concat("/dev/", base_name(directory))}, directory_{directory} {}

    bool init() override {
        const auto bytes = read_uint_from_file(directory_, "data_bytes");
        if (!bytes) {
            ulog(LOG_ERR, "Couldn't read %s/data_bytes\n", directory_.c_str());
            return false;
        }
        size = *bytes;
        type = volume_type::ubi_volume;
        return true;
    }

    // An empty volume becomes ubifs by being mounted.
    volume_content identify() override { return volume_content::ubifs; }

private:
    std::string directory_; // in sysfs
};

// For a directory ending in ubi0_3 this looks for /dev/ubiblock0_3.
bool is_used_as_block_device(std::string_view directory) {
    std::string_view numbers = base_name(directory);
    return consume_prefix(numbers, "ubi") && path_exists(concat("/dev/ubiblock", numbers));
}

} // namespace

std::unique_ptr<volume> find_ubi_volume(std::string_view name) {
    if (!find_filesystem("ubifs"))
        return nullptr;
    for (const std::string& directory : glob_paths("/sys/class/ubi/ubi[0-9]*/ubi[0-9]*_[0-9]*")) {
        if (is_used_as_block_device(directory))
            continue;
        // A name that cannot be read is logged and does not end the search, as a later directory
        // may still match.
        const auto found = read_string_from_file(directory, "name");
        if (!found)
            ulog(LOG_ERR, "Couldn't read %s/name\n", directory.c_str());
        else if (*found == name)
            return std::make_unique<ubi_volume>(name, directory);
    }
    return nullptr;
}

} // namespace vx
