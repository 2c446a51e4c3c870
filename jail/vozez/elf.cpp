/*
 * Turns the raw bytes of a file into the list of what it needs to run. read_dependencies looks at
 * the first four bytes and hands a "#!" file to the script parser, an ELF file to
 * elf_dependencies, and gives an empty result for the rest. For ELF, elf_reader decodes the
 * program headers in the file's own word size and byte order. The dynamic table is then walked,
 * and its virtual addresses are turned back into file offsets through the loadable segments.
 * Nothing is mapped or executed; offsets and lengths from the file are clamped or compared with
 * its size before use.
 */
#include "jail/vozez/elf.h"

#include <elf.h>

namespace vx::jail {
namespace {

constexpr size_t max_interpreter_length = 4096;

std::expected<file_dependencies, dependency_error> script_interpreter(byte_view file) {
    // Subtracting 2 relies on the caller having seen at least four bytes. The extra 64 bytes leave
    // room for blanks before a path of the full allowed length. For "#! /bin/sh -e\n" the text
    // starts at the blank, start is 1, end stops at 8 on the next blank, and the result is
    // "/bin/sh"; the arguments are dropped.
    const std::string_view text = text_of(file.subspan(2, std::min(file.size() - 2, max_interpreter_length + 64)));
    const size_t start = text.find('/');
    if (start == std::string_view::npos)
        return std::unexpected{dependency_error::bad_script_interpreter};
    size_t end = start;
    while (end < text.size() && static_cast<uint8_t>(text[end]) >= 0x21 && static_cast<uint8_t>(text[end]) <= 0x7e)
        ++end;
    // Something has to end the path inside the window, so a file that stops right after
    // "#!/bin/sh" with no newline is refused, as is a path that was cut off by the window.
    if (end == text.size() || end - start > max_interpreter_length)
        return std::unexpected{dependency_error::bad_script_interpreter};
    return file_dependencies{std::string{text.substr(start, end - start)}, {}};
}

// One ELF file's layout, read through offsets into it.
class elf_reader {
public:
    elf_reader(byte_view file, bool wide, std::endian order) : file_{file}, wide_{wide}, order_{order} {}

    struct segment {
        uint32_t type;
        uint64_t offset;
        uint64_t address;
        uint64_t size;
    };

    std::vector<segment> segments() const {
        byte_reader header{file_};
        // The table offset sits at byte 32 of a 64-bit header and at 28 of a 32-bit one. The
        // second skip then lands on the entry size, at 32 + 8 + 14 = 54 or 28 + 4 + 10 = 42.
        header.skip(wide_ ? 32 : 28);
        const uint64_t table = word(header);
        header.skip(wide_ ? 8 + 4 + 2 : 4 + 4 + 2);
        const uint16_t entry_size = header.number<uint16_t>(order_);
        const uint16_t count = header.number<uint16_t>(order_);
        std::vector<segment> found;
        // 56 and 32 are the sizes of a full program header in the two classes. A larger entry is
        // accepted and its tail ignored; a smaller one would make the fields below run out of
        // bytes.
        if (!header.ok() || entry_size < (wide_ ? 56 : 32) || table >= file_.size())
            return found;
        for (uint16_t i = 0; i < count; ++i) {
            // This cannot wrap: the table offset is below the file size and the product of two
            // 16-bit numbers stays under 2^32. A table that runs past the end yields the entries
            // that fit.
            const uint64_t at = table + uint64_t{i} * entry_size;
            if (at > file_.size() || file_.size() - at < entry_size)
                break;
            byte_reader entry{file_.subspan(at, entry_size)};
            segment each{};
            each.type = entry.number<uint32_t>(order_);
            // The flags come second in a 64-bit entry but near the end of a 32-bit one, where they
            // are not reached.
            if (wide_)
                entry.skip(4); // flags
            each.offset = word(entry);
            each.address = word(entry);
            word(entry); // physical address
            each.size = word(entry);
            found.push_back(each);
        }
        return found;
    }

    // The bytes of a segment, or of what is left of the file after an offset.
    byte_view bytes(uint64_t offset, uint64_t size) const {
        // Checked first so that the subtraction below cannot wrap; an oversized length is cut to
        // what the file still holds.
        if (offset > file_.size())
            return {};
        return file_.subspan(offset, std::min<uint64_t>(size, file_.size() - offset));
    }

    std::optional<std::string> text_at(uint64_t offset) const {
        const byte_view rest = bytes(offset, file_.size());
        const auto end = std::ranges::find(rest, 0);
        // A string needs its terminating zero inside the file; without one there is no value,
        // rather than a truncated name.
        if (end == rest.end())
            return std::nullopt;
        return std::string{text_of(rest.first(static_cast<size_t>(end - rest.begin())))};
    }

    uint64_t word(byte_reader& reader) const {
        return wide_ ? reader.number<uint64_t>(order_) : reader.number<uint32_t>(order_);
    }

    [[nodiscard]] bool wide() const { return wide_; }

private:
    byte_view file_;
    bool wide_;
    std::endian order_;
};

// The file offset of a virtual address, through the loadable segment that holds it.
std::optional<uint64_t> file_offset(const std::vector<elf_reader::segment>& loads, uint64_t address) {
    // The first comparison keeps the subtraction from wrapping. The size is the one in the file,
    // so addresses in a segment's zero-filled tail are not found. With a segment at address
    // 0x400000, offset 0x1000 and size 0x500, address 0x400120 gives 0x1120.
    for (const auto& load : loads)
        if (address >= load.address && address - load.address < load.size)
            return address - load.address + load.offset;
    return std::nullopt;
}

std::expected<file_dependencies, dependency_error> elf_dependencies(byte_view file) {
    const uint8_t elf_class = file.size() > EI_CLASS ? file[EI_CLASS] : 0;
    if (elf_class != ELFCLASS32 && elf_class != ELFCLASS64)
        return std::unexpected{dependency_error::unknown_elf_class};
    const std::endian order =
        file.size() > EI_DATA && file[EI_DATA] == ELFDATA2MSB ? std::endian::big : std::endian::little;
    const elf_reader elf{file, elf_class == ELFCLASS64, order};

    file_dependencies result;
    std::vector<elf_reader::segment> loads;
    std::optional<elf_reader::segment> dynamic;
    for (const auto& segment : elf.segments()) {
        if (segment.type == PT_INTERP)
            result.interpreter = elf.text_at(segment.offset);
        else if (segment.type == PT_LOAD)
            loads.push_back(segment);
        else if (segment.type == PT_DYNAMIC && !dynamic)
            dynamic = segment;
    }
    // When both are absent, "load" is the one reported. An interpreter found before this point
    // stays in the result.
    if (loads.empty() || !dynamic) {
        result.lacking = loads.empty() ? "load" : "dynamic";
        return result;
    }

    const byte_view table = elf.bytes(dynamic->offset, dynamic->size);
    const size_t entry_size = elf.wide() ? 16 : 8;
    // Names are collected as string table offsets and resolved after the loop, since DT_STRTAB may
    // come after the DT_NEEDED entries that depend on it.
    std::optional<uint64_t> strings;
    std::vector<uint64_t> needed;
    for (size_t at = 0; at + entry_size <= table.size(); at += entry_size) {
        byte_reader entry{table.subspan(at, entry_size)};
        const uint64_t tag = elf.word(entry);
        const uint64_t value = elf.word(entry);
        if (tag == DT_NULL)
            break;
        if (tag == DT_STRTAB)
            strings = file_offset(loads, value);
        else if (tag == DT_NEEDED)
            needed.push_back(value);
    }
    if (!strings)
        return result;
    for (const uint64_t name : needed) {
        // A name offset that would wrap past 64 bits could otherwise point back into the file;
        // such an entry is left out and the others are kept.
        if (name > UINT64_MAX - *strings)
            continue;
        if (auto text = elf.text_at(*strings + name); text && !text->empty())
            result.needed.push_back(std::move(*text));
    }
    return result;
}

} // namespace

std::expected<file_dependencies, dependency_error> read_dependencies(byte_view file) {
    if (file.size() < 4)
        return file_dependencies{};
    if (file[0] == '#' && file[1] == '!')
        return script_interpreter(file);
    if (file[0] == ELFMAG0 && file[1] == ELFMAG1 && file[2] == ELFMAG2 && file[3] == ELFMAG3)
        return elf_dependencies(file);
    return file_dependencies{};
}

} // namespace vx::jail
