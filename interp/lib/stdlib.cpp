// The table of the global functions that every script sees.
#include "interp/lib/functions.h"

namespace vx {
namespace {

constexpr uc_function_entry functions[] = {
    {"chr", lib_chr},
    {"die", lib_die},
    {"exists", lib_exists},
    {"exit", lib_exit},
    {"filter", lib_filter},
    {"getenv", lib_getenv},
    {"hex", lib_hex},
    {"index", lib_index},
    {"int", lib_int},
    {"join", lib_join},
    {"keys", lib_keys},
    {"lc", lib_lc},
    {"length", lib_length},
    {"ltrim", lib_ltrim},
    {"map", lib_map},
    {"ord", lib_ord},
    {"pop", lib_pop},
    {"print", lib_print},
    {"push", lib_push},
    {"reverse", lib_reverse},
    {"rindex", lib_rindex},
    {"rtrim", lib_rtrim},
    {"shift", lib_shift},
    {"sort", lib_sort},
    {"splice", lib_splice},
    {"slice", lib_slice},
    {"split", lib_split},
    {"substr", lib_substr},
    {"time", lib_time},
    {"trim", lib_trim},
    {"type", lib_type},
    {"uchr", lib_uchr},
    {"uc", lib_uc},
    {"unshift", lib_unshift},
    {"values", lib_values},
    {"sprintf", lib_sprintf},
    {"printf", lib_printf},
    {"require", lib_require},
    {"iptoarr", lib_iptoarr},
    {"arrtoip", lib_arrtoip},
    {"match", lib_match},
    {"replace", lib_replace},
    {"json", lib_json},
    {"include", lib_include},
    {"warn", lib_warn},
    {"system", lib_system},
    {"trace", lib_trace},
    {"proto", lib_proto},
    {"sleep", lib_sleep},
    {"assert", lib_assert},
    {"render", lib_render},
    {"regexp", lib_regexp},
    {"wildcard", lib_wildcard},
    {"sourcepath", lib_sourcepath},
    {"min", lib_min},
    {"max", lib_max},
    {"b64enc", lib_b64enc},
    {"b64dec", lib_b64dec},
    {"uniq", lib_uniq},
    {"localtime", lib_localtime},
    {"gmtime", lib_gmtime},
    {"timelocal", lib_timelocal},
    {"timegm", lib_timegm},
    {"clock", lib_clock},
    {"hexdec", lib_hexdec},
    {"hexenc", lib_hexenc},
    {"gc", lib_gc},
    {"loadstring", lib_loadstring},
    {"loadfile", lib_loadfile},
    {"call", lib_call},
    {"signal", lib_signal},
};

} // namespace

constinit const std::span<const uc_function_entry> uc_stdlib_functions = functions;

void uc_stdlib_load(uc_vm&, const uc_value& scope) {
    uc_function_list_register(scope, functions);
}

uc_cfn_ptr uc_stdlib_function(std::string_view name) {
    const auto* found = std::ranges::find(functions, name, &uc_function_entry::name);
    return found == std::end(functions) ? nullptr : found->function;
}

} // namespace vx
