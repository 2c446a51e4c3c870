// A flash partition by the name that the user gave it. What cannot be done ends the program.
#pragma once

#include "storage/common/flash_device.h"
#include "storage/mtd/report.h"

#include <string>

namespace vx::mtd {

struct partition {
    // `name` is "mtd<N>" or a label.
    [[nodiscard]] static std::optional<partition> try_open(std::string_view name, int access);
    [[nodiscard]] static partition open(std::string_view name, int access);

    [[nodiscard]] bool is_bad_block(uint32_t offset) const;
    void read(uint32_t offset, byte_span buffer) const;

    std::string name;
    flash_device flash;
};

} // namespace vx::mtd
