// A partition of raw flash, through the kernel's MTD character device. Nothing here prints or logs.
#pragma once

#include "core/bytes.h"
#include "core/result.h"
#include "core/unique_fd.h"

#include <cstdint>
#include <mtd/mtd-user.h>
#include <optional>
#include <string_view>

namespace vx {

// The number of the partition that has exactly this label.
[[nodiscard]] std::optional<unsigned> find_flash_partition(std::string_view label);

enum class flash_open_error : uint8_t { no_device, no_information };

class flash_device {
public:
    [[nodiscard]] static std::expected<flash_device, flash_open_error> open(unsigned number, int access);

    [[nodiscard]] uint32_t size() const { return info_.size; }
    [[nodiscard]] uint32_t erase_size() const { return info_.erasesize; }
    [[nodiscard]] bool is_nand() const { return info_.type == MTD_NANDFLASH || info_.type == MTD_MLCNANDFLASH; }
    [[nodiscard]] bool is_nor() const { return info_.type == MTD_NORFLASH; }
    [[nodiscard]] bool is_ubi_volume() const { return info_.type == MTD_UBIVOLUME; }

    // Flash that cannot be locked counts as unlocked.
    sys_result<> unlock();
    [[nodiscard]] sys_result<bool> is_bad_block(uint32_t offset) const;
    [[nodiscard]] sys_result<> erase_block(uint32_t offset);

    // These transfer everything or fail: with ESPIPE beyond the device's end, with ENOSPC when they run into it.
    [[nodiscard]] sys_result<> read(uint64_t offset, byte_span buffer) const;
    [[nodiscard]] sys_result<> write(uint64_t offset, byte_view data);

    // The spare bytes of a NAND page.
    [[nodiscard]] sys_result<> read_out_of_band(uint32_t offset, byte_span buffer) const;

private:
    flash_device(unique_fd fd, const mtd_info_user& info) : fd_{std::move(fd)}, info_{info} {}

    sys_result<> seek(uint64_t offset) const;

    unique_fd fd_;
    mtd_info_user info_;
};

} // namespace vx
