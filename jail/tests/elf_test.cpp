// What a file needs to run: real programs of the build, hand-made ELF files of both classes and byte orders, scripts.
#include "core/files.h"
#include "jail/vozez/elf.h"

#include <elf.h>
#include <gtest/gtest.h>

namespace vx::jail {
namespace {

// A minimal dynamic ELF file: its header, three program headers (interpreter, load, dynamic), a dynamic section and
// a string table, with the load segment at a virtual address that differs from its offset.
byte_vector make_elf(bool wide, std::endian order, std::vector<std::string> needed) {
    // Sizes of the file header, a program header and a dynamic entry, as the ELF format fixes them
    // for 64-bit and 32-bit files.
    const size_t header = wide ? 64 : 52;
    const size_t entry = wide ? 56 : 32;
    const size_t dyn_entry = wide ? 16 : 8;
    const size_t phoff = header;
    // The parts lie back to back, and the writes further down must keep to these offsets. For a
    // 32-bit file that needs "liba.so", the interpreter is at 52 + 3 * 32 = 148, the strings at
    // 148 + 18 = 166, the dynamic section at 175 rounded up to 176, and the file ends at 176 + 24
    // = 200.
    const size_t interp_at = phoff + 3 * entry;
    const std::string interp = "/lib/ld-test.so.1";
    const size_t strings_at = interp_at + interp.size() + 1;
    // An ELF string table starts with a null byte, so offset 0 is the empty name and the first
    // library is at offset 1.
    std::string strings(1, '\0');
    std::vector<size_t> offsets;
    for (const std::string& name : needed) {
        offsets.push_back(strings.size());
        strings += name + '\0';
    }
    const size_t dynamic_at = align_up(strings_at + strings.size(), 8);
    // Two entries more than there are names: one for the string table's address and one that ends
    // the section.
    const size_t dynamic_size = (needed.size() + 2) * dyn_entry;
    const uint64_t base = 0x10000;

    byte_writer out;
    // Writes a field that is eight bytes wide in a 64-bit file and four in a 32-bit one.
    const auto word = [&](uint64_t value) {
        wide ? out.number<uint64_t>(value, order) : out.number<uint32_t>(static_cast<uint32_t>(value), order);
    };
    out.bytes(std::array<uint8_t, 4>{0x7f, 'E', 'L', 'F'});
    out.u8(wide ? ELFCLASS64 : ELFCLASS32).u8(order == std::endian::big ? ELFDATA2MSB : ELFDATA2LSB).u8(1);
    out.zeros(9);
    out.number<uint16_t>(ET_DYN, order).number<uint16_t>(40, order).number<uint32_t>(1, order);
    word(0);     // entry
    word(phoff); // program headers
    word(0);     // section headers
    out.number<uint32_t>(0, order).number<uint16_t>(static_cast<uint16_t>(header), order);
    out.number<uint16_t>(static_cast<uint16_t>(entry), order).number<uint16_t>(3, order);
    // Fills up the header. The fields left out describe the section headers, of which this file
    // has none.
    out.zeros(header - out.size());

    const auto program_header = [&](uint32_t type, uint64_t offset, uint64_t address, uint64_t size) {
        out.number<uint32_t>(type, order);
        // The flags follow the type in a 64-bit program header but come just before the alignment
        // in a 32-bit one, hence the two conditional writes.
        if (wide)
            out.number<uint32_t>(0, order);
        word(offset);
        word(address);
        word(address);
        word(size);
        word(size);
        if (!wide)
            out.number<uint32_t>(0, order);
        word(8);
    };
    program_header(PT_INTERP, interp_at, base + interp_at, interp.size() + 1);
    program_header(PT_LOAD, 0, base, dynamic_at + dynamic_size);
    program_header(PT_DYNAMIC, dynamic_at, base + dynamic_at, dynamic_size);
    out.text(interp).u8(0);
    out.text(strings);
    out.zeros(dynamic_at - out.size());
    for (const size_t offset : offsets) {
        // The needed names come before the string table's entry, so a reader has to find the table
        // first or remember the offsets.
        word(DT_NEEDED);
        word(offset);
    }
    word(DT_STRTAB);
    // The dynamic section holds an address and not a file offset. A reader must take 0x10000 off
    // again by means of the load segment to find the strings.
    word(base + strings_at);
    word(DT_NULL);
    word(0);
    return out.take();
}

TEST(elf_dependencies, both_classes_and_byte_orders) {
    for (const bool wide : {false, true}) {
        for (const std::endian order : {std::endian::little, std::endian::big}) {
            const auto file = make_elf(wide, order, {"libc.so.6", "libvx-core.so"});
            const auto found = read_dependencies(file);
            ASSERT_TRUE(found) << wide;
            EXPECT_EQ(found->interpreter, "/lib/ld-test.so.1");
            EXPECT_EQ(found->needed, (std::vector<std::string>{"libc.so.6", "libvx-core.so"}));
        }
    }
}

// Without the load segment the string table's address cannot be turned into an offset, and without
// the dynamic one there are no entries at all. Neither is an error, and the interpreter is still
// found.
TEST(elf_dependencies, a_file_without_its_loadable_or_dynamic_part_needs_nothing_and_says_which) {
    const size_t program_headers = 52;
    for (const auto& [index, lacking] : {std::pair{1, "load"}, std::pair{2, "dynamic"}}) {
        auto file = make_elf(false, std::endian::little, {"liba.so"});
        // The type is the first field of a 32-byte program header. Both types are below 256 and
        // stored in little-endian order, so clearing this one byte makes the whole field PT_NULL.
        file[program_headers + 32 * static_cast<size_t>(index)] = PT_NULL;
        const auto found = read_dependencies(file);
        ASSERT_TRUE(found) << lacking;
        EXPECT_STREQ(found->lacking, lacking);
        EXPECT_TRUE(found->needed.empty());
        EXPECT_EQ(found->interpreter, "/lib/ld-test.so.1");
    }
    // Needing no library is different from lacking a part: with both segments present, nothing is
    // reported as lacking.
    EXPECT_EQ(read_dependencies(make_elf(false, std::endian::little, {}))->lacking, nullptr);
}

// Reads the running test program, so it holds for a dynamically linked build against a C library
// named libc.so.6.
TEST(elf_dependencies, of_this_program) {
    const auto self = read_file(real_path("/proc/self/exe").value()).value();
    const auto found = read_dependencies(bytes_of(self));
    ASSERT_TRUE(found);
    ASSERT_TRUE(found->interpreter);
    EXPECT_TRUE(found->interpreter->starts_with("/lib")) << *found->interpreter;
    EXPECT_NE(std::ranges::find(found->needed, "libc.so.6"), found->needed.end());
}

// Tries each prefix of the file, from no bytes to all of them. Each must give a result or the
// error for an unknown class, and no other error.
TEST(elf_dependencies, damaged_files_give_what_can_be_read) {
    auto file = make_elf(false, std::endian::little, {"liba.so"});
    // Cut inside the dynamic section: what is left is read, nothing past the end.
    for (size_t length = 0; length <= file.size(); ++length)
        ASSERT_TRUE(read_dependencies(byte_view{file}.first(length)) ||
                    read_dependencies(byte_view{file}.first(length)).error() == dependency_error::unknown_elf_class);
    // Valid classes are 1 and 2, so 7 leaves the sizes of all later fields unknown and the file
    // cannot be read further.
    file[EI_CLASS] = 7;
    EXPECT_EQ(read_dependencies(file).error(), dependency_error::unknown_elf_class);
}

// A script whose first line has no newline, or whose interpreter is not an absolute path, is an
// error. Text without the marker is valid and just has no interpreter, even when it is shorter
// than an ELF magic number. Arguments after the path are dropped.
TEST(script_interpreter, is_the_first_path_after_the_marker) {
    struct {
        std::string_view text;
        std::optional<std::string> interpreter;
        bool valid;
    } cases[] = {
        {"#!/bin/sh\necho\n", "/bin/sh", true}, {"#! /usr/bin/env zado\n", "/usr/bin/env", true},
        {"#!/bin/sh -e\n", "/bin/sh", true},    {"#!sh\n", std::nullopt, false},
        {"#!/bin/sh", std::nullopt, false}, // unterminated
        {"text", std::nullopt, true},           {"ab", std::nullopt, true},
    };
    for (const auto& [text, interpreter, valid] : cases) {
        const auto found = read_dependencies(bytes_of(text));
        ASSERT_EQ(found.has_value(), valid) << text;
        if (found) {
            EXPECT_EQ(found->interpreter, interpreter) << text;
        }
    }
    // The line is complete and the path absolute, so its length is what gets it refused.
    const std::string long_path = "#!/" + std::string(5000, 'a') + "\n";
    EXPECT_FALSE(read_dependencies(bytes_of(long_path)));
}

} // namespace
} // namespace vx::jail
