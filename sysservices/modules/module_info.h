// What a kernel module says about itself: the "key=value" entries of its ".modinfo" section.
#pragma once

#include "core/bytes.h"

#include <expected>
#include <string>
#include <vector>

namespace vx::kmodloader {

struct info_entry {
    std::string key;
    std::string value;
};

using module_info = std::vector<info_entry>;

// The section's entries, from a little-endian ELF file of 32 or 64 bits; or the line to log. `path` is for that line.
std::expected<module_info, std::string> parse_module_file(byte_view file, const std::string& path);
std::expected<module_info, std::string> read_module_file(const std::string& path);

// Entries that are separated by NULs.
module_info parse_info_entries(std::string_view text);

// As modinfo prints them, with each parameter's description and type on one line at the end.
std::string format_info(const module_info& info);

} // namespace vx::kmodloader
