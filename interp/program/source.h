// The text of a script, and the positions in it that error reports show.
#pragma once

#include "core/bytes.h"
#include "interp/compile.h"
#include "interp/value/heap.h"

namespace vx {

struct uc_source : uc_heap {
    static constexpr uc_type tag = uc_type::source;

    uc_source(std::string_view display_name, std::string contents)
        : uc_heap(tag), name(display_name), text(std::move(contents)) {}

    // Where the text starts after an interpreter line.
    size_t body_offset() const;
    void index_lines();

    std::string name;
    std::string path; // of the file, canonical; empty for text that came from memory
    std::string text;
    // A byte with bit 7 starts a line; bits 0 to 6 count the bytes of line text, without the line feed.
    byte_vector lines;
};

// The line that holds `offset`, with a marker under it; or in colour, as one line of a trace.
VX_EXPORT std::string uc_source_context_format(const uc_value& source, size_t offset, bool coloured);

} // namespace vx
