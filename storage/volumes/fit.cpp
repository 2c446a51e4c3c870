/*
 * Maps the root file system to /dev/fit0 and the data volume to /dev/fitrw, and offers either only
 * while its device node exists.
 */
#include "core/files.h"
#include "storage/volumes/block.h"
#include "storage/volumes/drivers.h"

namespace vx {

std::unique_ptr<volume> find_fit_volume(std::string_view name) {
    if (name != "rootfs" && name != data_volume_name)
        return nullptr;
    const char* device = name == data_volume_name ? "/dev/fitrw" : "/dev/fit0";
    if (!path_exists(device))
        return nullptr;
    return std::make_unique<block_volume>(name, device);
}

} // namespace vx
