// Runs scripts inside a test.
#pragma once

#include "core/owner.h"
#include "core/text.h"
#include "interp/module.h"

namespace vx::test {

inline uc_parse_config raw_config() {
    return {.raw_mode = true, .module_search_path = {"tests/modules/*.uc"}};
}

inline uc_program_result compile(std::string_view text, const uc_parse_config& config = raw_config()) {
    return uc_compile(config, uc_source_new_buffer("test", std::string(text)));
}

// What `work` writes to the stream that it is given.
template <class Work>
std::string captured(Work work) {
    char* text = nullptr;
    size_t length = 0;
    FILE* stream = open_memstream(&text, &length);
    work(stream);
    std::fclose(stream);
    return {malloc_ptr<char>(text).get(), length};
}

inline std::string precompiled(const uc_value& program, bool debug) {
    return captured([&](FILE* file) { VX_CHECK(uc_program_write(program, file, debug)); });
}

// What the program prints, then its result as JSON unless that is null, or else its exception. The collector runs
// at every opportunity.
inline std::string outcome(const uc_program_result& program, const uc_parse_config& config = raw_config()) {
    if (!program)
        return std::string(trim(program.error().substr(0, program.error().find("\nIn "))));

    return captured([&](FILE* output) {
        uc_vm vm{config};
        vm.output = output;
        uc_stdlib_load(vm, uc_vm_scope_get(vm));
        uc_vm_gc_start(vm, 1);
        uc_vm_exception_handler_set(vm, [](uc_vm& failed, const uc_exception& exception) {
            std::fprintf(failed.output, "%s: %s", uc_exception_type_name(exception.type), exception.message.c_str());
        });

        uc_value result;
        if (uc_vm_execute(vm, *program, result) == uc_vm_status::exit)
            std::fputs("exit ", output);
        if (!result.is_null())
            std::fputs(ucv_to_jsonstring_formatted(&vm, result).c_str(), output);
    });
}

} // namespace vx::test
