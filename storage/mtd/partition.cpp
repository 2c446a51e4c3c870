#include "storage/mtd/partition.h"

#include "core/text.h"

#include <cstring>

namespace vx::mtd {
namespace {

std::optional<unsigned> number_of(std::string_view name) {
    std::string_view digits = name;
    const auto number = consume_prefix(digits, "mtd") ? parse_number<unsigned>(digits) : std::nullopt;
    return number ? number : find_flash_partition(name);
}

} // namespace

std::optional<partition> partition::try_open(std::string_view name, int access) {
    const auto number = number_of(name);
    if (!number)
        return std::nullopt;
    auto flash = flash_device::open(*number, access);
    if (!flash)
        return std::nullopt;
    return partition{std::string{name}, std::move(*flash)};
}

partition partition::open(std::string_view name, int access) {
    auto opened = try_open(name, access);
    if (!opened)
        fatal("Could not open mtd device: %s\n", std::string{name}.c_str());
    return std::move(*opened);
}

bool partition::is_bad_block(uint32_t offset) const {
    const auto bad = flash.is_bad_block(offset);
    if (!bad)
        fatal("Failed to get erase block status\n");
    return *bad;
}

void partition::read(uint32_t offset, byte_span buffer) const {
    if (const auto result = flash.read(offset, buffer); !result)
        fatal("Failed to read %s at 0x%x: %s\n", name.c_str(), offset, std::strerror(result.error()));
}

} // namespace vx::mtd
