// Precompiled files: their layout, and what becomes of broken ones.
#include <gmock/gmock.h>

#include "interp/tests/script.h"

namespace vx::test {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// Spaces only group the digits for the reader and are removed before conversion. A malformed digit
// string throws from value() instead of yielding a wrong file.
std::string from_digits(std::string_view digits) {
    return std::string(text_of(from_hex(join(split_words(digits), "")).value()));
}

// A stripped file without constants, whose one function has this code.
std::string file_with_code(std::string_view digits) {
    // The fixed part is 36 bytes and the length field four, so the code starts at offset 40. The
    // length counts the code alone, without the padding that align() adds after it.
    const std::string code = from_digits(digits);
    byte_writer file;
    file.text(from_digits("1b756362 01000000  00000000 00000000  00000001  00000000 0000 0000 00000000 00000000"));
    return std::string(text_of(file.u32(static_cast<uint32_t>(code.size())).text(code).align(4).view()));
}

TEST(ProgramFile, HasTheDocumentedLayout) {
    // The operands cover different kinds of constant: strings long and empty, a double, an integer
    // too wide for 32 bits, and 2^61, the first integer that no longer fits in a 64-bit handle.
    // The comparison covers every byte, NULs and padding included.
    EXPECT_EQ(precompiled(compile(R"("abc" + 0.5 + "abc" + "" + 4294967296 + 0x2000000000000000)").value(), false),
              from_digits("1b756362 01000000"
                          "00000005 000000006362611c 0000000000000003 0000000000000045 0000000800000001"
                          "         0000000000000062"
                          "00000014 3fe0000000000000 00000000 2000000000000000"
                          "00000001 00000000 0000 0000 00000000 00000000"
                          "00000026 0100000000 0100000001 2d 0100000000 2d 0100000002 2d 0100000003 2d 0100000004 2d"
                          "         3d 07 3d 0000"));

    // The newline and nine spaces before the expression give the position data something to
    // record; this file is written with its debug information.
    EXPECT_EQ(precompiled(compile("\n         1").value(), true),
              from_digits("1b756362 01000003 00000001"
                          "00000005 7465737400000000  0000000c 0a202020202020202020 3100  00000002 808a0000"
                          "00000000 00000000 00000001"
                          "00000070 00000005 6d61696e00000000 0000 0000 00000000 00000000 00000005 02013d073d000000"
                          "00000001 00000000 00000005 00000000 00000000"
                          "00000001 0000000000000005 0000000c 00000008 2863616c6c656529"
                          "00000002 072b0000"));
}

TEST(ProgramFile, RunsWithoutDebugInformation) {
    // Writing without debug information drops the file name as well as the names of the function
    // and its argument, so the script sees placeholders for them.
    const std::string file = precompiled(
        compile("try { null.x; } catch (e) { return [e.stacktrace[0].filename, function f(a) {}]; }").value(), false);
    // An interpreter line in front must not keep the file from being recognised as precompiled.
    EXPECT_EQ(outcome(compile("#!/usr/bin/env zeder\n" + file)), R"([ "[no source]", "function([arg1]) { ... }" ])");
}

TEST(ProgramFile, RefusesEveryTruncation) {
    // The import, the try block and the double give the file more kinds of content to be cut in
    // the middle of. The program is only written, never run.
    const uc_value program = compile("import { bump } from 'counter'; try { bump(1.5); } catch (e) {}").value();
    for (const bool debug : {false, true}) {
        const std::string file = precompiled(program, debug);
        // Stops one byte short of the full size, since the whole file is valid.
        for (size_t length = 0; length < file.size(); length++) {
            // Calls the loader directly: a prefix too short to hold the magic would be compiled as
            // script text by compile().
            const auto loaded = uc_program_load(uc_source_new_buffer("cut", file.substr(0, length)));
            // A cut that loads after all turns into the text "loaded", which fails the match and
            // names the length.
            ASSERT_THAT(loaded.error_or("loaded"), StartsWith("Premature EOF while reading ")) << length;
        }
    }
}

TEST(ProgramFile, SaysWhatIsWrong) {
    EXPECT_EQ(outcome(compile(from_digits("1b756362 02000000"))), "Bytecode version mismatch, got 0x02, expected 0x01");
    EXPECT_EQ(outcome(compile(from_digits("1b756362 01000000 00000000 00000000 00000000"))),
              "Program file contains no entry function");
    EXPECT_EQ(outcome(compile(from_digits("1b756362 01000000 00000001 0000000000000805 00000000 00000000"))),
              "Invalid entry 0 in constants");
    // The body starts at offset 40, so a cut at 42 leaves two of its four bytes.
    EXPECT_EQ(outcome(compile(file_with_code("07 3d 00 00").substr(0, 42))),
              "Premature EOF while reading function #0 (-) body byte code vector data at offset 40, got 2 of 4 bytes");
    // Through compile() this text would simply be a script, so the loader is asked directly.
    EXPECT_EQ(uc_program_load(uc_source_new_buffer("text", "print(1)")).error(), "Invalid file magic\n");
}

TEST(ProgramFile, CannotMakeTheVmLeaveItsBounds) {
    // These must be turned away while loading, before a single instruction runs. Apart from the
    // empty code and the code cut short, the danger lies in operands or stack depths that would
    // lead outside what the function owns.
    const char* const refused[] = {
        "",                        // no code
        "07",                      // runs off the end
        "0a0000",                  // half an operand
        "3b 07 3d",                // pops the function itself
        "0a00000001 3d",           // a slot above the top
        "0100000000 3d",           // a constant
        "0b00000000 3d",           // an upvalue
        "0f00000001 3d",           // a function
        "07 377ffffffe",           // a loop that grows the stack
        "07 07 3e000100010001 3d", // a spread outside the arguments
    };
    for (const char* code : refused)
        EXPECT_THAT(outcome(compile(file_with_code(code))), HasSubstr("Invalid byte code in function #0")) << code;

    // These files load, and the fault shows only when the instruction is executed, as an ordinary
    // script exception. The messages give the offending byte in decimal: ff is 255, and an
    // operator of 2a, 35 or ad is 42, 53 or 173.
    const std::pair<const char*, const char*> raised[] = {
        {"ff", "Runtime error: unknown opcode 255"},
        {"3780000100", "Runtime error: jump target out of range"},
        {"07 07 152a000001 3d", "Runtime error: undefined arithmetic operation 42"},
        {"07 07 1535000001 3d", "Runtime error: undefined arithmetic operation 53"},
        {"07 07 15ad000001 3d", "Runtime error: undefined arithmetic operation 173"},
        {"1c00000000 07 07 1835 3d", "Runtime error: undefined arithmetic operation 53"},
        {"1900000000 08 40 3d", "Type error: Invalid array iterator"},
        {"1c00000000 08 40 3d", "Type error: Invalid object iterator"},
    };
    for (const auto& [code, message] : raised)
        EXPECT_EQ(outcome(compile(file_with_code(code))), message);
}

TEST(ProgramFile, UpdatesCarryTheirOperator) {
    // The byte after the update instruction selects the operation: 2d adds, so 5 and 3 give 8.
    EXPECT_EQ(outcome(compile(file_with_code("0205 0203 152d000001 3d"))), "8");
    // 2e subtracts, here from a member that the new object does not have. The missing value counts
    // as 0, so taking away 6 gives -6.
    EXPECT_EQ(outcome(compile(file_with_code("1c00000000 0200 0206 182e 3d"))), "-6");
}

} // namespace
} // namespace vx::test
