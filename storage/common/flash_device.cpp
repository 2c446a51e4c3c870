#include "storage/common/flash_device.h"

#include "core/files.h"
#include "core/text.h"

#include <sys/ioctl.h>

namespace vx {

std::optional<unsigned> find_flash_partition(std::string_view label) {
    const std::string table = read_file("/proc/mtd").value_or("");
    const std::string quoted = concat("\"", label, "\"");
    // mtd3: 00400000 00010000 "label"
    for (std::string_view line : split(table, '\n')) {
        const size_t quote = line.find('"');
        if (quote != line.npos && line.substr(quote) == quoted && consume_prefix(line, "mtd"))
            return take_number<unsigned>(line);
    }
    return std::nullopt;
}

std::expected<flash_device, flash_open_error> flash_device::open(unsigned number, int access) {
    auto fd = open_file(strprintf("/dev/mtd/%u", number), access | O_SYNC);
    if (!fd)
        fd = open_file(strprintf("/dev/mtd%u", number), access | O_SYNC);
    if (!fd)
        return std::unexpected{flash_open_error::no_device};

    mtd_info_user info{};
    if (ioctl(fd->get(), MEMGETINFO, &info) < 0 || info.erasesize == 0)
        return std::unexpected{flash_open_error::no_information};
    return flash_device{std::move(*fd), info};
}

sys_result<> flash_device::unlock() {
    erase_info_user everything{.start = 0, .length = size()};
    if (ioctl(fd_.get(), MEMUNLOCK, &everything) < 0 && errno != EOPNOTSUPP)
        return last_error();
    return {};
}

sys_result<bool> flash_device::is_bad_block(uint32_t offset) const {
    if (!is_nand())
        return false;
    __kernel_loff_t position = offset;
    const int status = ioctl(fd_.get(), MEMGETBADBLOCK, &position);
    if (status < 0)
        return last_error();
    return status > 0;
}

sys_result<> flash_device::erase_block(uint32_t offset) {
    erase_info_user block{.start = offset, .length = erase_size()};
    ioctl(fd_.get(), MEMUNLOCK, &block); // some chips lock themselves again; a block that stays locked fails below
    if (ioctl(fd_.get(), MEMERASE, &block) < 0)
        return last_error();
    return {};
}

sys_result<> flash_device::seek(uint64_t offset) const {
    if (offset > size() || lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
        return std::unexpected{ESPIPE};
    return {};
}

sys_result<> flash_device::read(uint64_t offset, byte_span buffer) const {
    const auto count = seek(offset).and_then([&] { return read_full(fd_.get(), buffer); });
    if (count != buffer.size())
        return std::unexpected{count.error_or(ENOSPC)};
    return {};
}

sys_result<> flash_device::write(uint64_t offset, byte_view data) {
    return seek(offset).and_then([&] { return write_all(fd_.get(), data); });
}

sys_result<> flash_device::read_out_of_band(uint32_t offset, byte_span buffer) const {
    mtd_oob_buf request{.start = offset, .length = static_cast<uint32_t>(buffer.size()), .ptr = buffer.data()};
    if (ioctl(fd_.get(), MEMREADOOB, &request) < 0)
        return last_error();
    return {};
}

} // namespace vx
