/*
 * Builds chunks of bytecode and maps code offsets back to source positions and variable names.
 * Appending and inserting keep the code and its packed source map in step, and inserting also
 * shifts the exception and variable ranges. The lookups add up map entries from the start, so an
 * entry means something only after those before it. A program owns its functions, and each one
 * added here points back to it.
 */
#include "interp/program/program.h"

#include <algorithm>

namespace vx {
namespace {

// An entry of 19 is 2 * 8 + 3: two bytes of code, reached by advancing 3 in the source.
constexpr uint8_t max_advance = 7;
constexpr uint8_t one_code_byte = 8;
constexpr uint8_t max_code_bytes = 31;

} // namespace

void uc_chunk::append(byte_view bytes, size_t advance) {
    // Long advances are spread over entries that cover no code. Two bytes with an advance of 10
    // give the entries 7 and 19.
    for (; advance > max_advance; advance -= max_advance)
        source_offsets.push_back(max_advance);

    for (const uint8_t byte : bytes) {
        // The exchange leaves the advance to the first byte alone; later bytes only open a new
        // entry when the last one is full.
        if (advance || source_offsets.empty() || source_offsets.back() / one_code_byte == max_code_bytes)
            source_offsets.push_back(static_cast<uint8_t>(std::exchange(advance, 0)));
        source_offsets.back() += one_code_byte;
        code.push_back(byte);
    }
}

void uc_chunk::insert(size_t at, byte_view bytes) {
    // `bytes` must not point into `code` itself. The code behind `at` is moved unchanged, jump
    // operands included.
    code.insert(code.begin() + static_cast<ptrdiff_t>(at), bytes.begin(), bytes.end());

    // The entry that covers the byte before `at` takes what room it has; the rest has entries of its own after it.
    auto entry = source_offsets.begin();
    size_t left = bytes.size();
    for (size_t covered = 0; at > 0 && entry != source_offsets.end(); ++entry) {
        covered += *entry / one_code_byte;
        if (covered < at)
            continue;
        const size_t taken = std::min<size_t>(left, max_code_bytes - *entry / one_code_byte);
        *entry = static_cast<uint8_t>(*entry + taken * one_code_byte);
        left -= taken;
        ++entry;
        break;
    }
    // With no advance, these entries keep the source position of the code before them. Inserting
    // 40 bytes after an entry that covers 30 adds 1 to it, then makes entries of 31 and 8.
    for (; left > 0; ++entry) {
        const size_t taken = std::min<size_t>(left, max_code_bytes);
        entry = source_offsets.insert(entry, static_cast<uint8_t>(taken * one_code_byte));
        left -= taken;
    }

    // Ends are exclusive, so a range that stops at `at` does not grow. With 5 bytes put in at 10,
    // the range 4 to 10 stays and 10 to 20 becomes 15 to 25.
    const auto move = [&](uint32_t& offset, bool ends_there) {
        if (offset > at || (offset == at && !ends_there))
            offset += static_cast<uint32_t>(bytes.size());
    };
    for (uc_exception_range& range : exception_ranges) {
        move(range.start, false);
        move(range.end, true);
        move(range.target, false);
    }
    for (uc_variable& variable : variables) {
        move(variable.start, false);
        move(variable.end, true);
    }
}

size_t uc_chunk_debug_get_srcpos(const uc_chunk& chunk, size_t offset) {
    size_t covered = 0;
    size_t position = 0;
    for (const uint8_t entry : chunk.source_offsets) {
        // `offset` is just past an instruction, so the entry that covers its last byte still
        // counts. For entries 7 and 19, offset 1 gives position 10.
        if (covered >= offset)
            break;
        covered += entry / one_code_byte;
        position += entry & max_advance;
    }
    return position;
}

uc_value uc_chunk_debug_get_variable(const uc_chunk& chunk, size_t offset, size_t slot, bool upvalue) {
    // Upvalues share the table with locals, their slots counted from first_upvalue_slot.
    if (upvalue)
        slot += uc_variable::first_upvalue_slot;
    for (const uc_variable& variable : chunk.variables) {
        if (variable.slot == slot && variable.start <= offset && offset <= variable.end &&
            variable.name < chunk.variable_names.size())
            return chunk.variable_names[variable.name];
    }
    return {};
}

uc_function& uc_program::add_function() {
    // Allocated singly, so that references to functions hold while the vector grows.
    uc_function& function = *functions.emplace_back(std::make_unique<uc_function>());
    function.program = this;
    return function;
}

uc_value uc_program_new() {
    return uc_make<uc_program>();
}

const uc_function* uc_program_entry(const uc_value& program) {
    const auto* compiled = uc_if<uc_program>(program);
    return compiled && !compiled->functions.empty() ? compiled->functions.front().get() : nullptr;
}

const uc_value& uc_program_function_source(const uc_function& function) {
    return function.program->sources[function.source_index];
}

size_t uc_program_function_srcpos(const uc_function& function, size_t offset) {
    return function.source_offset + uc_chunk_debug_get_srcpos(function.chunk, offset);
}

} // namespace vx
