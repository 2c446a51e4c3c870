// The constants of the precompiled program file, which docs/script-language.md lays out.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/export.h"

namespace vx {

namespace uc_file {

inline constexpr std::string_view magic = "\033ucb";
inline constexpr uint32_t version = 1;
inline constexpr unsigned version_shift = 24;
inline constexpr size_t alignment = 4;

enum program_flag : uint32_t {
    has_debug = 1 << 0,
    has_sources = 1 << 1,
};

enum function_flag : uint32_t {
    is_arrow = 1 << 0,
    is_vararg = 1 << 1,
    is_strict = 1 << 2,
    has_exception_ranges = 1 << 3,
    has_name = 1 << 4,
    has_variables = 1 << 5,
    has_source_offsets = 1 << 6,
    is_module = 1 << 7,
};

// The low bits of an entry in a value list. The rest is the value itself, or its offset in the list's data.
enum value_tag : uint8_t { small_integer = 1, large_integer, floating, short_string, long_string };

inline constexpr unsigned tag_bits = 3;
inline constexpr size_t max_short_string = 7;

} // namespace uc_file

// A double as IEEE-754 binary64, which is also what every machine that we run on computes with.
VX_EXPORT std::array<uint8_t, 8> uc_double_pack(double number, bool little_endian);
VX_EXPORT double uc_double_unpack(std::span<const uint8_t, 8> bytes, bool little_endian);

} // namespace vx
