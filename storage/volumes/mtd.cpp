/*
 * Gives access to a raw flash partition through a flash_device that init() opens on demand.
 * identify(), read(), write() and erase() each call init() first, which returns at once while the
 * device is open and otherwise opens it and sets size, block_size and type. erase_all() closes the
 * device again, so the next access reopens it. find_mtd_volume() hands out only volumes whose
 * init() has succeeded.
 */
#include "core/files.h"
#include "core/ulog.h"
#include "storage/common/flash_device.h"
#include "storage/common/markers.h"
#include "storage/volumes/drivers.h"
#include "storage/volumes/snapshot.h"

#include <cinttypes>

namespace vx {
namespace {

// In a NAND page's spare bytes the magic may come second, behind the bad-block mark.
bool has_jffs2_magic(const marker& word) {
    // Either byte order counts, since the flash may have been written on a machine of the other
    // endianness.
    const auto is_magic = [](uint16_t half) { return half == jffs2_magic || half == std::byteswap(jffs2_magic); };
    byte_reader halves{word};
    const uint16_t first = halves.u16();
    return is_magic(first) || is_magic(halves.u16());
}

volume_type type_of(const flash_device& device) {
    if (device.is_nand())
        return volume_type::nand_flash;
    if (device.is_nor())
        return volume_type::nor_flash;
    return device.is_ubi_volume() ? volume_type::ubi_volume : volume_type::unknown;
}

class mtd_volume final : public volume {
public:
    mtd_volume(std::string_view label, unsigned number)
        : volume{label, strprintf("/dev/mtdblock%u", number)}, number_{number} {}

    bool init() override;
    volume_content identify() override;
    bool read(byte_span buffer, uint64_t offset) override;
    bool write(byte_view data, uint64_t offset) override;
    bool erase(uint64_t offset, uint64_t length) override;
    bool erase_all() override;

private:
    unsigned number_;
    std::optional<flash_device> device_;
};

bool mtd_volume::init() {
    if (device_)
        return true;
    auto device = flash_device::open(number_, O_RDWR);
    if (!device) {
        if (device.error() == flash_open_error::no_device)
            ulog(LOG_ERR, "Could not open mtd device: /dev/mtd%u\n", number_);
        else
            ulog(LOG_ERR, "Could not get MTD device info from /dev/mtd%u\n", number_);
        return false;
    }
    size = device->size();
    block_size = device->erase_size();
    type = type_of(*device);
    device->unlock();
    // Set last, because a filled `device_` is what tells later calls that size, block_size and
    // type are valid.
    device_ = std::move(*device);
    return true;
}

volume_content mtd_volume::identify() {
    marker word{};
    if (!init() || !device_->read(0, word)) {
        ulog(LOG_ERR, "reading %s failed: %m\n", name.c_str());
        return volume_content::unreadable;
    }
    // Erased first bytes do not yet mean an empty partition: the mark may lie in the spare bytes,
    // which are then judged in their place. If those cannot be read, the word stays erased.
    if (marker spare{}; word == erased_marker && device_->read_out_of_band(0, spare))
        word = spare;

    if (word == snapshot_magic)
        return volume_content::snapshot;
    if (word == end_marker)
        return volume_content::reset_marker;
    // Erased flash counts as jffs2 on a UBI volume only; on raw NAND or NOR it falls through to
    // unknown.
    if (has_jffs2_magic(word) || (word == erased_marker && type == volume_type::ubi_volume))
        return volume_content::jffs2;
    return volume_content::unknown;
}

bool mtd_volume::read(byte_span buffer, uint64_t offset) {
    if (!init())
        return false;
    const auto result = device_->read(offset, buffer);
    if (!result)
        ulog(LOG_ERR, result.error() == ESPIPE ? "lseek/read failed\n" : "read failed\n");
    return result.has_value();
}

bool mtd_volume::write(byte_view data, uint64_t offset) {
    if (!init())
        return false;
    const auto result = device_->write(offset, data);
    if (!result && result.error() == ESPIPE)
        ulog(LOG_ERR, "lseek/write failed at offset %" PRIu64 "\n", offset);
    else if (!result)
        ulog(LOG_ERR, "write failed\n");
    return result.has_value();
}

bool mtd_volume::erase(uint64_t offset, uint64_t length) {
    if (!init())
        return false;
    // init() has to come before this check, as it sets the block size that is divided by here.
    if (offset % block_size != 0 || length % block_size != 0) {
        ulog(LOG_ERR, "mtd erase needs to be block aligned\n");
        return false;
    }

    ulog(LOG_INFO, "erasing %" PRIx64 " %" PRIx64 "\n", offset, length);
    bool erased = true;
    // One failed block does not end the loop, so as much as possible is erased. Blocks behind the
    // end count as failures: with a size of 0x40000 and blocks of 0x20000, a length of 0x60000
    // from offset 0 erases two blocks, logs 0x40000 and returns false.
    for (uint64_t block = offset; block < offset + length; block += block_size) {
        const auto start = static_cast<uint32_t>(block);
        // A bad block cannot be erased, and no file system reads it.
        if (block < size && (device_->is_bad_block(start) == true || device_->erase_block(start)))
            continue;
        ulog(LOG_ERR, "Failed to erase block at 0x%" PRIx64 "\n", block);
        erased = false;
    }
    return erased;
}

bool mtd_volume::erase_all() {
    // The size is passed before erase() runs its own init(), so it must come from an earlier one,
    // such as that in find_mtd_volume().
    const bool erased = erase(0, size);
    device_.reset();
    return erased;
}

} // namespace

std::unique_ptr<volume> find_mtd_volume(std::string_view name) {
    const auto number = find_flash_partition(name);
    if (!number)
        return nullptr;
    auto found = std::make_unique<mtd_volume>(name, *number);
    if (!found->init()) {
        ulog(LOG_ERR, "reading %s failed\n", found->name.c_str());
        return nullptr;
    }
    return found;
}

} // namespace vx
