// The functions of the standard library, by the file that holds them.
#pragma once

#include "interp/module.h"
#include "interp/value/number.h"

namespace vx {

using uc_native = uc_value(uc_vm& vm, const uc_args& args);

// strings.cpp
uc_native lib_chr, lib_ord, lib_uchr, lib_lc, lib_uc, lib_trim, lib_ltrim, lib_rtrim, lib_substr, lib_join;
// conversions.cpp
uc_native lib_type, lib_int, lib_hex, lib_hexenc, lib_hexdec, lib_b64enc, lib_b64dec, lib_iptoarr, lib_arrtoip,
    lib_json;
// containers.cpp
uc_native lib_length, lib_index, lib_rindex, lib_reverse, lib_push, lib_pop, lib_shift, lib_unshift, lib_slice,
    lib_splice, lib_filter, lib_map, lib_uniq, lib_exists, lib_keys, lib_values, lib_proto;
// ordering.cpp
uc_native lib_sort, lib_min, lib_max;
// patterns.cpp
uc_native lib_regexp, lib_match, lib_replace, lib_split, lib_wildcard;
// output.cpp
uc_native lib_print, lib_warn, lib_printf, lib_sprintf;
// time.cpp
uc_native lib_time, lib_clock, lib_sleep, lib_localtime, lib_gmtime, lib_timelocal, lib_timegm;
// process.cpp
uc_native lib_getenv, lib_system, lib_signal;
// control.cpp
uc_native lib_die, lib_assert, lib_exit, lib_trace, lib_gc;
// code.cpp
uc_native lib_include, lib_render, lib_call, lib_loadstring, lib_loadfile, lib_sourcepath;
// require.cpp
uc_native lib_require;

// Compiles a file to a function; after a mistake in it, raises an exception of the given type.
std::optional<uc_value> uc_load_file(uc_vm& vm, const uc_parse_config& config, const std::string& path,
                                     uc_exception_type error_type);

// A position within `length` things: a negative one counts from the end, and the result is clamped.
inline size_t uc_clamp_position(const uc_value& position, size_t length) {
    const int64_t index = uc_to_int64(position);
    const auto limit = static_cast<int64_t>(length);
    return static_cast<size_t>(std::clamp<int64_t>(index < 0 ? index + limit : index, 0, limit));
}

// The same for an end, which is `length` when absent.
inline size_t uc_clamp_end(const uc_value& end, size_t length) {
    return end.is_null() ? length : uc_clamp_position(end, length);
}

} // namespace vx
