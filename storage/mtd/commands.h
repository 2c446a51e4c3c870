// mtd's commands. Each returns whether it has succeeded, unless it has met a fatal error.
#pragma once

#include "core/text.h"
#include "storage/mtd/writer.h"

#include <optional>
#include <vector>

namespace vx::mtd {

struct settings {
    reporter report;
    write_settings write;
    bool force = false;
    bool reboot = false;
    std::vector<zstring_view> erase_first;

    zstring_view jffs2_directory;
    std::optional<zstring_view> jffs2_file;
    uint32_t first_marker_offset = 0;

    uint32_t dump_offset = 0;
    std::optional<uint32_t> dump_length;
};

// The file is that of the commands which take one.
struct operands {
    zstring_view file;
    zstring_view device;
};

bool unlock_command(const settings& options, const operands& given);
bool erase_command(const settings& options, const operands& given);
bool verify_command(const settings& options, const operands& given);
bool dump_command(const settings& options, const operands& given);

// These two call erase_named_devices themselves, once they know that there is something to write.
bool write_command(const settings& options, const operands& given);
bool jffs2write_command(const settings& options, const operands& given);

bool erase_named_devices(const settings& options);

} // namespace vx::mtd
