// What the volumes on block devices share: telling what a device holds, and formatting it on first use.
#pragma once

#include "core/text.h"
#include "storage/volumes/volume.h"

#include <optional>

namespace vx {

[[nodiscard]] VX_EXPORT volume_content block_file_identify(int fd, uint64_t offset);

// Formats the data volume, and no other, if it has no file system. A configuration archive that an upgrade has written
// there is first unpacked into /tmp/sysupgrade.tar. Returns 0 when done or when there was nothing to do, otherwise EIO,
// -1 or the formatter's exit code.
[[nodiscard]] VX_EXPORT int block_volume_format(volume& target);

// Fails unless the whole buffer can be filled.
[[nodiscard]] bool read_at(int fd, uint64_t offset, byte_span buffer);

[[nodiscard]] volume_content identify_device(zstring_view path, uint64_t offset);

// A volume that is one whole block device.
class block_volume : public volume {
public:
    block_volume(std::string_view volume_name, std::string device) : volume{volume_name, std::move(device)} {}

    bool init() override;
    volume_content identify() override { return identify_device(blk, 0); }
};

} // namespace vx
