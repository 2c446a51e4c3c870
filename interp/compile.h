// From a source to a program. Both are script values, of the types "source" and "program".
#pragma once

#include <cstdio>
#include <vector>

#include "interp/value.h"

namespace vx {

// Appends the default module search patterns.
VX_EXPORT void uc_search_path_init(std::vector<std::string>& search_path);

struct uc_parse_config {
    bool lstrip_blocks = false;       // strip blanks before a "{%" tag
    bool trim_blocks = false;         // drop the newline after "%}"
    bool strict_declarations = false; // compile the main function in strict mode
    bool raw_mode = false;            // plain script code, not a template
    bool setup_signal_handlers = false;
    std::vector<std::string> module_search_path{};
    std::vector<std::string> force_dynlink_list{}; // modules that `import` loads at run time
};

// Every flag off, and the default search path.
VX_EXPORT uc_parse_config uc_default_parse_config();

// Null, with errno set, when the file cannot be read.
VX_EXPORT uc_value uc_source_new_file(const std::string& path);
VX_EXPORT uc_value uc_source_new_buffer(std::string_view name, std::string text);
// Returns the line that holds a byte offset, and turns the offset into the byte within that line. Both count from 1.
VX_EXPORT size_t uc_source_get_line(const uc_value& source, size_t& offset);

// A program, or the complete report of what is wrong.
using uc_program_result = std::expected<uc_value, std::string>;

// Compiles script text, or loads a precompiled file.
VX_EXPORT uc_program_result uc_compile(const uc_parse_config& config, const uc_value& source);

// Precompiled files. Writing answers whether the stream took everything.
[[nodiscard]] VX_EXPORT bool uc_program_write(const uc_value& program, FILE* output, bool debug);
VX_EXPORT uc_program_result uc_program_load(const uc_value& source);

} // namespace vx
