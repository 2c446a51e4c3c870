// Writing a program as a precompiled file.
#include <limits>

#include "interp/program/file_format.h"
#include "interp/program/program.h"
#include "interp/program/source.h"

namespace vx {
namespace {

using namespace uc_file;

// Doubles are stored as their raw 64 bits, so the file only means the same on another machine if
// both use IEEE 754.
static_assert(std::numeric_limits<double>::is_iec559);

uint32_t count_of(const auto& items) {
    return static_cast<uint32_t>(items.size());
}

uint32_t flag_if(bool condition, uint32_t flag) {
    return condition ? flag : 0;
}

// The count leaves out the padding that follows the bytes. An empty blob still writes its count of
// 0.
void write_blob(byte_writer& out, byte_view bytes) {
    out.u32(count_of(bytes)).bytes(bytes).align(alignment);
}

// The + 1 takes in the NUL that c_str() guarantees, so "abc" is stored with count 4 and an empty
// string with count 1.
void write_terminated(byte_writer& out, const std::string& text) {
    write_blob(out, bytes_of({text.c_str(), text.size() + 1}));
}

// Returns the value's entry; what does not fit there goes into `data`.
uint64_t encode_value(const uc_value& value, byte_writer& data) {
    // Must be taken before anything is appended, because it is where this value's bytes will start
    // in `data`.
    const uint64_t offset = uint64_t{data.size()} << tag_bits;
    if (value.is_double()) {
        data.bytes(uc_double_pack(ucv_double_get(value), false));
        return offset | floating;
    }
    if (value.is_integer()) {
        const uint64_t number = ucv_uint64_get(value);
        // The largest number that survives the shift without losing high bits; anything above it
        // goes into `data` whole.
        if (number <= UINT64_MAX >> tag_bits)
            return number << tag_bits | small_integer;
        data.u64(number);
        return offset | large_integer;
    }

    const byte_view text = bytes_of(ucv_string_get(value));
    // An empty string takes the long form too, as a blob with count 0.
    if (text.empty() || text.size() > max_short_string) {
        write_blob(data, text);
        return offset | long_string;
    }
    // Length and tag share the lowest byte, and text byte i goes into byte i + 1: for "ab", 'a'
    // lands in bits 8 to 15 and 'b' in bits 16 to 23. That leaves room for seven bytes of text at
    // most.
    uint64_t entry = text.size() << tag_bits | short_string;
    for (size_t i = 0; i < text.size(); i++)
        entry |= uint64_t{text[i]} << (8 * (i + 1));
    return entry;
}

// The entries go straight to `out` while the larger payloads gather in `data`, which follows as
// one blob. Offsets in the entries therefore count from the start of that blob's bytes, and an
// entry's position is still the value's index.
void write_values(byte_writer& out, const std::vector<uc_value>& values) {
    byte_writer data;
    out.u32(count_of(values));
    for (const uc_value& value : values)
        out.u64(encode_value(value, data));
    write_blob(out, data.view());
}

void write_source(byte_writer& out, const uc_source& source) {
    // A file is named by its full path, so that it is found again from any working directory.
    write_terminated(out, source.path.empty() ? source.name : source.path);
    // Text from memory exists nowhere else, so it is stored in full. For a file a bare count of 0
    // takes its place, which differs from empty text, whose count is 1.
    if (source.path.empty())
        write_terminated(out, source.text);
    else
        out.u32(0);
    write_blob(out, source.lines);
}

uint32_t flags_of(const uc_function& function, bool debug) {
    const uc_chunk& chunk = function.chunk;
    // Gathered apart from the rest so that one test of `debug` drops them all. Exception ranges
    // stay in either way, since running the code depends on them.
    const uint32_t debug_parts = flag_if(!function.name.empty(), has_name) |
                                 flag_if(!chunk.variables.empty(), has_variables) |
                                 flag_if(!chunk.source_offsets.empty(), has_source_offsets);
    return flag_if(function.arrow, is_arrow) | flag_if(function.vararg, is_vararg) |
           flag_if(function.strict, is_strict) | flag_if(function.module, is_module) |
           flag_if(!chunk.exception_ranges.empty(), has_exception_ranges) | flag_if(debug, debug_parts);
}

// The flags go first because they tell which optional parts follow, and the same word then decides
// what is written here. stack_size is left out, as uc_program_verify works it out.
void write_function(byte_writer& out, const uc_function& function, bool debug) {
    const uc_chunk& chunk = function.chunk;
    const uint32_t flags = flags_of(function, debug);

    out.u32(flags);
    if (flags & has_name)
        write_terminated(out, function.name);
    out.u16(function.parameter_count).u16(function.upvalue_count);
    out.u32(function.source_index).u32(function.source_offset);
    write_blob(out, chunk.code);

    if (flags & has_exception_ranges) {
        out.u32(count_of(chunk.exception_ranges));
        for (const uc_exception_range& range : chunk.exception_ranges)
            out.u32(range.start).u32(range.end).u32(range.target).u32(range.slot);
    }
    if (flags & has_variables) {
        out.u32(count_of(chunk.variables));
        for (const uc_variable& variable : chunk.variables)
            out.u32(variable.start).u32(variable.end).u32(variable.slot).u32(variable.name);
        // Variables refer to their names by index, so the names keep their order.
        write_values(out, chunk.variable_names);
    }
    if (flags & has_source_offsets)
        write_blob(out, chunk.source_offsets);
}

} // namespace

// For 1.0 the big-endian result is 3f f0 and six zero bytes; little-endian gives the same bytes
// reversed.
std::array<uint8_t, 8> uc_double_pack(double number, bool little_endian) {
    const auto order = little_endian ? std::endian::little : std::endian::big;
    return std::bit_cast<std::array<uint8_t, 8>>(to_endian(std::bit_cast<uint64_t>(number), order));
}

bool uc_program_write(const uc_value& program, FILE* output, bool debug) {
    const auto* compiled = uc_if<uc_program>(program);
    if (!compiled)
        return false;
    // With `debug` set but no sources present, has_debug is written without has_sources, and no
    // source count follows.
    const bool with_sources = debug && !compiled->sources.empty();

    byte_writer out;
    out.text(magic).u32(version << version_shift | flag_if(debug, has_debug) | flag_if(with_sources, has_sources));
    if (with_sources) {
        out.u32(count_of(compiled->sources));
        for (const uc_value& source : compiled->sources)
            write_source(out, uc_as<uc_source>(source));
    }
    write_values(out, compiled->constants);
    out.u32(count_of(compiled->functions));
    // The order must stay: the entry is the first function, and closures name theirs by index.
    for (const auto& function : compiled->functions)
        write_function(out, *function, debug);

    // fwrite may only fill the stream's buffer, so a full disk can first show up in fflush. The
    // stream stays open for the caller.
    return std::fwrite(out.view().data(), 1, out.size(), output) == out.size() && std::fflush(output) == 0;
}

} // namespace vx
