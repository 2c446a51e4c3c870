#include "sysservices/modules/module_info.h"

#include "core/files.h"
#include "core/owner.h"

#include <elf.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace vx::kmodloader {
namespace {

// Empty if the file does not hold all of it.
byte_view slice(byte_view file, uint64_t offset, uint64_t size) {
    if (offset > file.size() || size > file.size() - offset)
        return {};
    return file.subspan(static_cast<size_t>(offset), static_cast<size_t>(size));
}

template <typename FileHeader, typename SectionHeader>
byte_view find_info_section(byte_view file) {
    static_assert(std::endian::native == std::endian::little);
    constexpr std::string_view wanted{".modinfo", sizeof(".modinfo")};

    const auto header = byte_reader{file}.object<FileHeader>();
    const auto table = slice(file, header.e_shoff, header.e_shnum * sizeof(SectionHeader));
    const auto section = [&](size_t index) {
        return byte_reader{slice(table, index * sizeof(SectionHeader), sizeof(SectionHeader))}.object<SectionHeader>();
    };
    const auto content = [&](size_t index) { return slice(file, section(index).sh_offset, section(index).sh_size); };

    const auto names = content(header.e_shstrndx);
    for (size_t index = 0; index < header.e_shnum; ++index) {
        if (text_of(slice(names, section(index).sh_name, wanted.size())) == wanted)
            return content(index);
    }
    return {};
}

struct parameter {
    std::string_view name;
    std::optional<std::string_view> description{};
    std::optional<std::string_view> type{};
};

void gather_parameter(std::vector<parameter>& parameters, const info_entry& entry) {
    const auto [name, text] = split_once(entry.value, ':');
    auto known = std::ranges::find(parameters, name, &parameter::name);
    if (known == parameters.end())
        known = parameters.insert(known, parameter{name});
    (entry.key == "parm" ? known->description : known->type) = text;
}

} // namespace

module_info parse_info_entries(std::string_view text) {
    module_info info;
    for (const auto entry : split(text, '\0')) {
        if (const auto [key, value] = split_once(entry, '='); value)
            info.push_back({std::string{key}, std::string{*value}});
    }
    return info;
}

std::expected<module_info, std::string> parse_module_file(byte_view file, const std::string& path) {
    const auto identity = byte_reader{file}.object<std::array<uint8_t, EI_NIDENT>>();
    if (identity[EI_DATA] != ELFDATA2LSB)
        return std::unexpected{strprintf("invalid endianess: %d", identity[EI_DATA])};
    if (identity[EI_CLASS] != ELFCLASS32 && identity[EI_CLASS] != ELFCLASS64)
        return std::unexpected{strprintf("unknown elf format %d", identity[EI_CLASS])};

    const auto section = identity[EI_CLASS] == ELFCLASS32 ? find_info_section<Elf32_Ehdr, Elf32_Shdr>(file)
                                                          : find_info_section<Elf64_Ehdr, Elf64_Shdr>(file);
    if (section.empty())
        return std::unexpected{"failed to load the .modinfo section from " + path};
    return parse_info_entries(text_of(section));
}

// Mapped, because every run looks at a few hundred bytes of every module.
std::expected<module_info, std::string> read_module_file(const std::string& path) {
    const auto file = open_file(path, O_RDONLY);
    if (!file)
        return std::unexpected{"failed to open " + path};
    struct stat status;
    if (fstat(file->get(), &status) != 0)
        return std::unexpected{"failed to stat " + path};

    const auto size = static_cast<size_t>(status.st_size);
    void* memory = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file->get(), 0);
    if (memory == MAP_FAILED)
        return std::unexpected{"failed to mmap " + path};
    const scope_exit unmap{[&] { munmap(memory, size); }};
    return parse_module_file({static_cast<const uint8_t*>(memory), size}, path);
}

std::string format_info(const module_info& info) {
    constexpr size_t short_key = 7; // with its colon it ends before the first tab stop

    std::string out;
    std::vector<parameter> parameters;
    for (const auto& entry : info) {
        if (entry.key == "parm" || entry.key == "parmtype")
            gather_parameter(parameters, entry);
        else
            out += concat(entry.key, entry.key.size() < short_key ? ":\t\t" : ":\t", entry.value, "\n");
    }
    for (const auto& [name, description, type] : parameters) {
        out += concat("parm:\t\t", name, description ? concat(":", *description) : "",
                      type ? concat(" (", *type, ")") : "", "\n");
    }
    return out;
}

} // namespace vx::kmodloader
