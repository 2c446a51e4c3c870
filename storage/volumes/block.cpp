/*
 * Identifies what a block device holds by the magic numbers at fixed offsets, and formats the data
 * volume when it holds no file system. block_volume::init reads the size from sysfs and calls
 * block_volume_format, which identifies the volume, unpacks a configuration archive found at the
 * start or behind padding, and then makes ext4 or f2fs. The archive has to be out before mkfs
 * runs, which may overwrite it.
 */
#include "storage/volumes/block.h"

#include "core/files.h"
#include "core/ulog.h"
#include "storage/common/commands.h"
#include "storage/common/markers.h"
#include "storage/volumes/attributes.h"

#include <linux/fs.h>
#include <sys/ioctl.h>

namespace vx {
namespace {

constexpr uint64_t sector_size = 512;

constexpr marker gzip_marker{0x1f, 0x8b, 0x08, 0x00};
constexpr marker f2fs_marker{0x10, 0x20, 0xf5, 0xf2};
constexpr uint64_t f2fs_marker_offset = 1024;
constexpr std::array<uint8_t, 2> ext4_magic{0x53, 0xef};
constexpr uint64_t ext4_magic_offset = 1080;

constexpr unsigned last_archive_sector = 513;
constexpr uint64_t largest_ext4_volume = 100 * 1024 * 1024;

// An archive may also follow the padding and the markers that end a firmware image.
sys_result<std::optional<unsigned>> find_archive_behind_padding(int fd) {
    marker start{};
    // Sector 0 has been identified by the caller, so the search starts at 1. It reaches up to
    // offset 513 * 512 = 262656 and ends at the first sector that starts with neither padding nor
    // an end marker.
    for (unsigned sector = 1; sector <= last_archive_sector; ++sector) {
        // An unreadable sector is an error, not an absent archive, so the caller does not format
        // the device.
        if (!read_at(fd, sector * sector_size, start))
            return std::unexpected{EIO};
        if (start == gzip_marker)
            return sector;
        if (start != erased_marker && start != end_marker)
            break;
    }
    return std::nullopt;
}

// The exit code says nothing: gzip also objects to whatever follows the archive.
bool rescue_archive(const std::string& device, unsigned sector) {
    const auto script = strprintf("umask 077; dd if=%s bs=512 skip=%u 2>/dev/null | "
                                  "gzip -cd > /tmp/sysupgrade.tar 2>/dev/null",
                                  shell_quote(device).c_str(), sector);
    if (run_shell(script))
        return true;
    ulog(LOG_ERR, "failed extracting config backup from %s\n", device.c_str());
    return false;
}

int make_file_system(const volume& target, int fd) {
    ulog(LOG_INFO, "overlay filesystem in %s has not been formatted yet\n", target.blk.c_str());
    uint64_t bytes = 0;
    // If the size cannot be had, the choice is ext4, as for volumes of up to 104857600 bytes.
    if (ioctl(fd, BLKGETSIZE64, &bytes) == 0 && bytes > largest_ext4_volume)
        return run_tool({"mkfs.f2fs", "-q", "-f", "-l", target.name, target.blk}).value_or(-1);
    return run_tool({"mkfs.ext4", "-q", "-F", "-L", target.name, target.blk}).value_or(-1);
}

} // namespace

bool read_at(int fd, uint64_t offset, byte_span buffer) {
    return lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0 && read_full(fd, buffer) == buffer.size();
}

volume_content block_file_identify(int fd, uint64_t offset) {
    marker word{};
    if (read_at(fd, offset, word)) {
        // The markers at the start go first, since a reset marker leaves an older file system's
        // magic in place further on.
        if (word == gzip_marker)
            return volume_content::archive;
        if (word == end_marker)
            return volume_content::reset_marker;
    }

    if (!read_at(fd, offset + f2fs_marker_offset, word))
        return volume_content::unreadable;
    if (word == f2fs_marker)
        return volume_content::f2fs;

    std::array<uint8_t, ext4_magic.size()> magic{};
    if (!read_at(fd, offset + ext4_magic_offset, magic))
        return volume_content::unreadable;
    return magic == ext4_magic ? volume_content::ext4 : volume_content::unknown;
}

volume_content identify_device(zstring_view path, uint64_t offset) {
    const auto device = open_file(path, O_RDONLY);
    return device ? block_file_identify(device->get(), offset) : volume_content::unreadable;
}

int block_volume_format(volume& target) {
    if (target.name != data_volume_name)
        return 0;
    const volume_content content = target.identify();
    const bool blank = content == volume_content::unknown || content == volume_content::reset_marker;
    if (!blank && content != volume_content::archive)
        return 0;

    const auto device = open_file(target.blk, O_RDONLY);
    if (!device)
        return EIO;
    // For an archive at the start this is sector 0, which is a found archive and not a missing
    // one; only an empty optional means there is nothing to rescue.
    const auto archive_sector = blank ? find_archive_behind_padding(device->get()) : 0U;
    if (!archive_sector)
        return archive_sector.error();
    if (*archive_sector && !rescue_archive(target.blk, **archive_sector))
        return -1;
    return make_file_system(target, device->get());
}

bool block_volume::init() {
    // sysfs counts in units of 512 bytes whatever the device's own block size, so 2048 means 1
    // MiB.
    const auto sectors = read_uint_from_file(concat("/sys/class/block/", base_name(blk)), "size");
    if (!sectors) {
        ulog(LOG_ERR, "reading %s failed\n", blk.c_str());
        return false;
    }
    size = *sectors * sector_size;
    type = volume_type::block_device;

    const int status = block_volume_format(*this);
    if (status != 0)
        ulog(LOG_ERR, "formatting %s failed with status %d\n", blk.c_str(), status);
    return status == 0;
}

} // namespace vx
