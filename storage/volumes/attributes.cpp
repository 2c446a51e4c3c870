/*
 * Reads one-line files, as text without trailing blanks or as a number; a file that cannot be read
 * gives nullopt.
 */
#include "storage/volumes/attributes.h"

#include "core/files.h"

namespace vx {

std::optional<std::string> read_string_from_file(std::string_view dir, std::string_view file) {
    const auto contents = read_file(concat(dir, "/", file));
    if (!contents)
        return std::nullopt;
    std::string line{split_once(*contents, '\n').head};
    // The cast keeps bytes above 0x7f, negative where char is signed, from counting as blanks.
    while (!line.empty() && static_cast<uint8_t>(line.back()) <= ' ')
        line.pop_back();
    return line;
}

std::optional<uint64_t> read_uint_from_file(std::string_view dir, std::string_view file) {
    const auto line = read_string_from_file(dir, file);
    return line ? parse_number<uint64_t>(trim(*line)) : std::nullopt;
}

} // namespace vx
