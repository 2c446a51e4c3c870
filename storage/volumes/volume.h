// Volumes: named pieces of storage, found whatever holds them.
//
//     const auto data = volume_find(data_volume_name);
//     if (data && data->init() && data->identify() == volume_content::ext4)
//         mount(data->blk.c_str(), ...);
//
// Whatever fails has logged why.
#pragma once

#include "core/bytes.h"
#include "core/export.h"
#include "core/owner.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vx {

// The volume that keeps the administrator's changes.
inline constexpr std::string_view data_volume_name = "rootfs_data";

// The configuration that an upgrade keeps.
inline constexpr std::string_view backup_archive_name = "sysupgrade.tgz";

enum class volume_type : uint8_t { unknown, nand_flash, nor_flash, ubi_volume, block_device };

enum class volume_content : int8_t {
    unreadable = -1,
    unknown,
    snapshot,
    jffs2,
    reset_marker,
    ubifs,
    f2fs,
    ext4,
    archive,
};

class VX_EXPORT volume : pinned {
public:
    virtual ~volume() = default;

    // Makes `blk` and `size` valid. A data volume on a block device is also formatted if it has no file system yet.
    virtual bool init() = 0;
    [[nodiscard]] virtual volume_content identify() = 0;

    // Raw access, which only flash has. What is erased must be whole blocks.
    [[nodiscard]] virtual bool read(byte_span /*buffer*/, uint64_t /*offset*/) { return false; }
    [[nodiscard]] virtual bool write(byte_view /*data*/, uint64_t /*offset*/) { return false; }
    virtual bool erase(uint64_t /*offset*/, uint64_t /*length*/) { return false; }
    virtual bool erase_all() { return false; }

    std::string name;
    std::string blk; // the device to mount
    uint64_t size = 0;
    uint32_t block_size = 0; // of an erase block
    volume_type type = volume_type::unknown;

protected:
    volume(std::string_view volume_name, std::string device) : name{volume_name}, blk{std::move(device)} {}
};

// One kind of storage. Its volumes carry the other operations.
struct driver {
    std::string_view name;
    unsigned priority;
    std::unique_ptr<volume> (*find)(std::string_view name);
};

// The driver is asked after all those whose priority is at least its own.
VX_EXPORT void volume_register_driver(const driver& added);

[[nodiscard]] VX_EXPORT std::unique_ptr<volume> volume_find(std::string_view name);

} // namespace vx
