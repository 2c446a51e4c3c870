// A compiled program: functions of bytecode, the constants that they share, and the sources they came from.
#pragma once

#include <optional>

#include "core/bytes.h"
#include "interp/value/heap.h"

namespace vx {

struct uc_program;

// The code of a try block, and where its catch block starts with `slot` values on the frame's stack.
struct uc_exception_range {
    uint32_t start;
    uint32_t end;
    uint32_t target;
    uint32_t slot;
};

struct uc_variable {
    static constexpr uint32_t first_upvalue_slot = INT32_MAX;

    uint32_t start;
    uint32_t end;
    uint32_t slot;
    uint32_t name; // index into variable_names
};

struct uc_chunk {
    // Appends code that lies `advance` bytes further into the source than what came before.
    void append(byte_view bytes, size_t advance);
    // Puts code in before offset `at`, where it counts as part of the code before it; what was there moves on.
    void insert(size_t at, byte_view bytes);

    byte_vector code;
    std::vector<uc_exception_range> exception_ranges; // inner ones first

    std::vector<uc_variable> variables;
    std::vector<uc_value> variable_names;
    byte_vector source_offsets; // bits 3 to 7: bytes of code covered; bits 0 to 2: advance in the source
};

struct uc_function {
    uc_program* program = nullptr;
    std::string name;
    bool arrow = false;
    bool vararg = false;
    bool strict = false;
    bool module = false;
    uint16_t parameter_count = 0;
    uint16_t upvalue_count = 0;
    uint32_t source_index = 0;
    uint32_t source_offset = 0;
    uint32_t stack_size = 0; // the most slots that a call uses; set by uc_program_verify
    uc_chunk chunk;
};

struct uc_program : uc_heap {
    static constexpr uc_type tag = uc_type::program;

    uc_program() : uc_heap(tag) {}

    uc_function& add_function();

    std::vector<std::unique_ptr<uc_function>> functions; // the entry first
    std::vector<uc_value> sources;
    std::vector<uc_value> constants;
    std::vector<std::shared_ptr<const uc_pattern>> patterns; // by constant, compiled on first use
};

VX_EXPORT uc_value uc_program_new();
VX_EXPORT const uc_function* uc_program_entry(const uc_value& program);
VX_EXPORT const uc_value& uc_program_function_source(const uc_function& function);

// These take the offset just past an instruction, as a frame's instruction pointer is.
VX_EXPORT size_t uc_program_function_srcpos(const uc_function& function, size_t offset);
VX_EXPORT size_t uc_chunk_debug_get_srcpos(const uc_chunk& chunk, size_t offset);
VX_EXPORT uc_value uc_chunk_debug_get_variable(const uc_chunk& chunk, size_t offset, size_t slot, bool upvalue);

// Proves that no function can read outside its code, its stack slots, its upvalues or the constants, which lets
// the VM run without checking. Returns what is wrong, if anything.
std::optional<std::string> uc_program_verify(uc_program& program);

} // namespace vx
