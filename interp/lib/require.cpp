// Loading modules at run time.
#include <dlfcn.h>

#include "core/files.h"
#include "interp/lib/functions.h"

namespace vx {
namespace {

constexpr std::string_view native_suffix = ".so";
constexpr std::string_view script_suffix = ".uc";

// "a.b" is the file b in the directory a. Empty for a name that could reach outside the search path.
std::optional<std::string> relative_path(std::string_view name) {
    const auto parts = split(name, '.');
    for (const std::string_view part : parts) {
        if (part.empty() || !std::ranges::all_of(part, uc_is_word_byte))
            return {};
    }
    return join(parts, "/");
}

// A module is never unloaded: its functions and resources may be anywhere.
uc_value load_native(uc_vm& vm, const std::string& path) {
    // Without a slash, the dynamic loader would search its own path.
    void* library = dlopen((path.contains('/') ? path : "./" + path).c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!library)
        return uc_vm_raise_exception(vm, uc_exception_type::runtime, "Unable to dlopen file '%s': %s", path.c_str(),
                                     dlerror());
    const auto entry = reinterpret_cast<decltype(&uc_module_entry)>(dlsym(library, "uc_module_entry"));
    if (!entry)
        return uc_vm_raise_exception(vm, uc_exception_type::runtime,
                                     "Module '%s' provides no 'uc_module_entry' function", path.c_str());

    uc_value scope = ucv_object_new(vm);
    entry(vm, scope);
    return scope;
}

uc_value load_script(uc_vm& vm, const std::string& path) {
    uc_parse_config config = vm.config;
    config.raw_mode = true;
    const auto function = uc_load_file(vm, config, path, uc_exception_type::syntax);
    return function ? uc_call(vm, *function).value_or(uc_null) : uc_null;
}

std::optional<std::string> find_module(const uc_value& search_path, std::string_view name, bool native_only) {
    // An import of a shared object by its path, which the compiler has resolved.
    if (native_only && name.starts_with('/') && name.ends_with(native_suffix))
        return std::string(name);

    const auto relative = relative_path(name);
    for (const uc_value& pattern : ucv_array_items(search_path)) {
        const auto [before, suffix] = split_once(ucv_string_get(pattern), '*');
        if (!relative || !(suffix == native_suffix || (suffix == script_suffix && !native_only)))
            continue;
        if (std::string path = concat(before, *relative, *suffix); path_exists(path))
            return path;
    }
    return {};
}

} // namespace

std::optional<uc_value> uc_require_library(uc_vm& vm, std::string_view name, bool native_only) {
    const uc_value& search_path = ucv_property_get(uc_vm_scope_get(vm), "REQUIRE_SEARCH_PATH");
    if (!search_path.is_array()) {
        uc_vm_raise_exception(vm, uc_exception_type::runtime, "Global require search path not set");
        return {};
    }

    const uc_value cache = ucv_property_get(uc_vm_scope_get(vm), "modules");
    bool cached = false;
    if (const uc_value& module = ucv_object_get(cache, name, &cached); cached)
        return module;

    const auto path = find_module(search_path, name, native_only);
    if (!path) {
        uc_vm_raise_exception(vm, uc_exception_type::runtime, "No module named '%s' could be found",
                              std::string(name).c_str());
        return {};
    }
    uc_value module = path->ends_with(native_suffix) ? load_native(vm, *path) : load_script(vm, *path);
    if (uc_vm_exception_pending(vm))
        return {};
    ucv_object_add(cache, name, module);
    return module;
}

uc_value lib_require(uc_vm& vm, const uc_args& args) {
    return args[0].is_string() ? uc_require_library(vm, uc_text(args[0])).value_or(uc_null) : uc_null;
}

} // namespace vx
