// Any text compiles or is a syntax error, and what compiles passes the verifier and survives a trip through a file.
#include "interp/tests/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vx;
    const std::string text(text_of({data, size}));
    // An import would read whatever file the text names, and the loader has a target of its own.
    if (text.contains("import") || text.contains("\033ucb"))
        return -1;

    for (const bool raw_mode : {false, true}) {
        const auto program = test::compile(text, {.lstrip_blocks = true, .trim_blocks = true, .raw_mode = raw_mode});
        VX_CHECK(program || program.error().starts_with("Syntax error: "));
        if (program) {
            const std::string file = test::precompiled(*program, true);
            VX_CHECK(test::precompiled(test::compile(file).value(), true) == file);
        }
    }
    return 0;
}
