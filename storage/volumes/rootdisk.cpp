#include "core/files.h"
#include "core/ulog.h"
#include "storage/volumes/block.h"
#include "storage/volumes/drivers.h"

#include <linux/loop.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace vx {
namespace {

constexpr uint64_t data_alignment = 65536;
constexpr unsigned loop_device_count = 8;

struct root_device {
    std::string path;
    dev_t number;
};

std::optional<root_device> device_mounted_at(zstring_view directory) {
    struct stat mounted{};
    if (stat(directory.c_str(), &mounted) < 0)
        return std::nullopt;
    for (std::string& path : glob_paths("/dev/*")) {
        struct stat node{};
        if (stat(path.c_str(), &node) == 0 && S_ISBLK(node.st_mode) && node.st_rdev == mounted.st_dev)
            return root_device{std::move(path), node.st_rdev};
    }
    return std::nullopt;
}

// A little-endian field of a superblock; 0 if it cannot be read.
template <std::integral T>
T read_field(int fd, uint64_t offset) {
    std::array<uint8_t, sizeof(T)> bytes{};
    return read_at(fd, offset, bytes) ? byte_reader{bytes}.number<T>(std::endian::little) : 0;
}

// These give the size of the file system on the device, or 0 if it is of another type.
uint64_t squashfs_size(int fd) {
    constexpr uint64_t bytes_used = 40;
    return read_field<uint32_t>(fd, 0) == SQUASHFS_MAGIC ? read_field<uint64_t>(fd, bytes_used) : 0;
}

uint64_t erofs_size(int fd) {
    constexpr uint64_t superblock = 1024, block_size_bits = superblock + 12, block_count = superblock + 36;
    const auto bits = read_field<uint8_t>(fd, block_size_bits);
    if (read_field<uint32_t>(fd, superblock) != EROFS_SUPER_MAGIC_V1 || bits >= 32)
        return 0;
    return uint64_t{read_field<uint32_t>(fd, block_count)} << bits;
}

class rootdisk_volume final : public block_volume {
public:
    rootdisk_volume(root_device root, uint64_t offset)
        : block_volume{data_volume_name, {}}, root_{std::move(root)}, offset_{offset} {
        take_loop_device([this](int loop) { return is_bound_to_data(loop); });
    }

    bool init() override {
        if (!loop_ && !take_loop_device([this](int loop) { return bind_to_data(loop); })) {
            ulog(LOG_ERR, "unable to create loop device\n");
            return false;
        }
        return block_volume::init();
    }

    volume_content identify() override {
        return loop_ ? block_volume::identify() : identify_device(root_.path, offset_);
    }

private:
    template <typename Predicate>
    bool take_loop_device(Predicate suits) {
        for (unsigned number = 0; number < loop_device_count && !loop_; ++number) {
            std::string path = strprintf("/dev/loop%u", number);
            if (auto loop = open_file(path, O_RDWR); loop && suits(loop->get())) {
                loop_ = std::move(*loop);
                blk = std::move(path);
            }
        }
        return static_cast<bool>(loop_);
    }

    bool is_bound_to_data(int loop) const {
        loop_info64 info{};
        return ioctl(loop, LOOP_GET_STATUS64, &info) == 0 && info.lo_rdevice == root_.number &&
               info.lo_offset == offset_;
    }

    // The kernel refuses a loop device that is in use.
    bool bind_to_data(int loop) const {
        const auto disk = open_file(root_.path, O_RDWR);
        if (!disk)
            return false;
        loop_config config{};
        config.fd = static_cast<uint32_t>(disk->get());
        config.info.lo_offset = offset_;
        // Direct I/O keeps the data's blocks out of the disk's own page cache: they are cached once, above the
        // loop device, and zeroing a range of the overlay never meets a dirty page of the disk in its way.
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR | LO_FLAGS_DIRECT_IO;
        return ioctl(loop, LOOP_CONFIGURE, &config) == 0;
    }

    root_device root_;
    uint64_t offset_;
    unique_fd loop_; // the binding ends with its last user, so this keeps it until it is mounted
};

} // namespace

std::unique_ptr<volume> find_rootdisk_volume(std::string_view name) {
    if (name != data_volume_name)
        return nullptr;
    auto root = device_mounted_at("/").or_else([] { return device_mounted_at("/rom"); });
    if (!root)
        return nullptr;
    const auto disk = open_file(root->path, O_RDONLY);
    if (!disk)
        return nullptr;

    uint64_t used = squashfs_size(disk->get());
    if (used == 0)
        used = erofs_size(disk->get());
    const uint64_t offset = (used + data_alignment - 1) / data_alignment * data_alignment;
    if (offset == 0)
        return nullptr;
    return std::make_unique<rootdisk_volume>(std::move(*root), offset);
}

} // namespace vx
