// Any bytes load or are refused. The input is tried as a whole file, and as the code of a function.
#include "interp/tests/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vx;
    const byte_view input(data, size);
    std::ignore = test::compile(concat("\033ucb", text_of(input)));

    constexpr uint64_t the_string_x = 0x780c;
    byte_writer file;
    file.text("\033ucb").u32(0x01000000);
    file.u32(1).u64(the_string_x).u32(0);
    file.u32(1).u32(0).u16(1).u16(1).u32(0).u32(0);
    file.u32(static_cast<uint32_t>(size)).bytes(input).align(4);
    std::ignore = test::compile(text_of(file.view()));
    return 0;
}
