// What a file needs to run: the interpreter of a script, and the program interpreter and needed libraries of an ELF
// file of either class and byte order. Reads untrusted bytes: every offset and length is checked against the file.
#pragma once

#include "core/bytes.h"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vx::jail {

struct file_dependencies {
    std::optional<std::string> interpreter; // of a script, or PT_INTERP
    std::vector<std::string> needed;        // DT_NEEDED, in order
    const char* lacking = nullptr;          // "load" or "dynamic": the part of an ELF file that is missing
};

enum class dependency_error : uint8_t {
    bad_script_interpreter, // "#!" without a usable path
    unknown_elf_class,
};

// A file that is neither a script nor ELF needs nothing; nor does an ELF file without a loadable or dynamic part.
[[nodiscard]] std::expected<file_dependencies, dependency_error> read_dependencies(byte_view file);

} // namespace vx::jail
