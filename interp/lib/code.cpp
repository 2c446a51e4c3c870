// Functions that compile and run further code.
#include "core/files.h"
#include "core/owner.h"
#include "interp/lib/functions.h"
#include "interp/program/source.h"
#include "interp/value/object.h"
#include "interp/vm/machine.h"

namespace vx {
namespace {

std::string quoted(std::string_view report) {
    std::string text;
    for (const std::string_view line : split(trim(report, "\n"), '\n'))
        text += concat(line.empty() ? "  |" : "  | ", line, '\n');
    return text;
}

std::optional<uc_value> load_source(uc_vm& vm, const uc_parse_config& config, const uc_value& source,
                                    std::string_view description, uc_exception_type error_type) {
    const uc_program_result program = uc_compile(config, source);
    if (program)
        return uc_top_level_closure(vm, *uc_program_entry(*program));
    uc_raise(vm, error_type, concat("Unable to compile source ", description, ":\n\n", quoted(program.error())));
    return {};
}

// The VM's configuration with a script's options laid over it.
uc_parse_config configured(const uc_vm& vm, const uc_value& options) {
    uc_parse_config config = vm.config;
    const auto read_flag = [&](std::string_view key, bool& flag) {
        bool found = false;
        const uc_value& value = ucv_object_get(options, key, &found);
        if (found)
            flag = ucv_is_truish(value);
    };
    const auto read_list = [&](std::string_view key, std::vector<std::string>& list) {
        const uc_value& value = ucv_object_get(options, key);
        if (value.is_array())
            list.clear();
        for (const uc_value& item : ucv_array_items(value)) {
            if (item.is_string())
                list.emplace_back(uc_text(item));
        }
    };

    read_flag("lstrip_blocks", config.lstrip_blocks);
    read_flag("trim_blocks", config.trim_blocks);
    read_flag("strict_declarations", config.strict_declarations);
    read_flag("raw_mode", config.raw_mode);
    read_list("module_search_path", config.module_search_path);
    read_list("force_dynlink_list", config.force_dynlink_list);
    return config;
}

// The file that a calling script function came from; empty when there is none.
std::string_view caller_path(const uc_vm& vm, size_t depth) {
    const uc_frame* frame = vm.machine->script_frame(depth);
    return frame ? uc_as<uc_source>(uc_program_function_source(*frame->function())).path : std::string_view();
}

// What stands in for the global scope. One that has no prototype would hide every global, so a copy is given one.
uc_value layered_scope(uc_vm& vm, const uc_value& scope) {
    if (scope.is_null() || !ucv_prototype_get(scope).is_null())
        return scope;
    uc_value copy = ucv_object_new(vm);
    uc_object_merge(uc_as<uc_object>(copy), scope);
    ucv_prototype_set(copy, uc_vm_scope_get(vm));
    return copy;
}

uc_value call_in_scope(uc_vm& vm, const uc_value& function, const uc_value& self, const uc_value& scope,
                       std::span<const uc_value> args) {
    const uc_value outer = uc_vm_scope_get(vm);
    uc_vm_scope_set(vm, layered_scope(vm, scope));
    const auto result = uc_call_method(vm, function, self, args);
    uc_vm_scope_set(vm, outer);
    return result.value_or(uc_null);
}

} // namespace

std::optional<uc_value> uc_load_file(uc_vm& vm, const uc_parse_config& config, const std::string& path,
                                     uc_exception_type error_type) {
    const uc_value source = uc_source_new_file(path);
    if (!source.is_null())
        return load_source(vm, config, source, concat("file '", path, '\''), error_type);
    uc_vm_raise_exception(vm, uc_exception_type::runtime, "Unable to open source file %s: %s", path.c_str(),
                          std::strerror(errno));
    return {};
}

uc_value lib_loadstring(uc_vm& vm, const uc_args& args) {
    if (!args[0].is_string())
        return {};
    const uc_value source = uc_source_new_buffer("[loadstring argument]", std::string(uc_text(args[0])));
    return load_source(vm, configured(vm, args[1]), source, "string", uc_exception_type::runtime).value_or(uc_null);
}

uc_value lib_loadfile(uc_vm& vm, const uc_args& args) {
    const char* path = ucv_string_cstr(args[0]);
    if (!path)
        return {};
    return uc_load_file(vm, configured(vm, args[1]), path, uc_exception_type::runtime).value_or(uc_null);
}

uc_value lib_call(uc_vm& vm, const uc_args& args) {
    if (!args[0].is_callable() || !(args[2].is_null() || args[2].is_object()))
        return {};
    return call_in_scope(vm, args[0], args[1], args[2], args.from(3));
}

uc_value lib_include(uc_vm& vm, const uc_args& args) {
    if (!args[0].is_string())
        return uc_raise(vm, uc_exception_type::type, "Passed filename is not a string");
    if (!args[1].is_null() && !args[1].is_object())
        return uc_raise(vm, uc_exception_type::type, "Passed scope value is not an object");

    std::string name(uc_text(args[0]));
    if (!name.starts_with('/'))
        name = concat(directory_name(caller_path(vm, 0)), '/', name);
    const auto path = real_path(name);
    if (!path || name.contains('\0'))
        return uc_raise(vm, uc_exception_type::runtime, "Include file not found");

    if (const auto function = uc_load_file(vm, vm.config, *path, uc_exception_type::syntax))
        call_in_scope(vm, *function, uc_null, args[1], {});
    return {};
}

uc_value lib_render(uc_vm& vm, const uc_args& args) {
    char* text = nullptr;
    size_t length = 0;
    FILE* capture = open_memstream(&text, &length);
    if (!capture)
        return uc_vm_raise_exception(vm, uc_exception_type::runtime, "Unable to initialize output memory: %s",
                                     std::strerror(errno));

    FILE* outer = std::exchange(vm.output, capture);
    if (args[0].is_callable())
        uc_call(vm, args[0], args.from(1));
    else
        lib_include(vm, args);
    vm.output = outer;

    if (std::ferror(capture) || std::fclose(capture) != 0)
        uc_out_of_memory();
    const malloc_ptr<char> owner(text);
    return ucv_string_new({text, length});
}

uc_value lib_sourcepath(uc_vm& vm, const uc_args& args) {
    const int64_t depth = uc_to_int64(args[0]);
    const std::string_view path = std::in_range<uint16_t>(depth) ? caller_path(vm, static_cast<size_t>(depth)) : "";
    if (path.empty())
        return {};
    return ucv_string_new(ucv_is_truish(args[1]) ? directory_name(path) : path);
}

} // namespace vx
