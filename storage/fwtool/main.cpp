// fwtool: appends metadata or a signature to a firmware image, and extracts them again. Images are streamed, so their
// size does not matter.

#include "core/files.h"
#include "core/options.h"
#include "storage/common/crc32.h"
#include "storage/fwtool/chunks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vx::fwtool {
namespace {

constexpr const char* usage_text = R"(Usage: %s <options> <firmware>

Options:
  -S <file>:    Append signature file to firmware image
  -I <file>:    Append metadata file to firmware image
  -s <file>:    Extract signature file from firmware image
  -i <file>:    Extract metadata file from firmware image
  -t:           Remove extracted chunks from firmare image (using -s, -i)
  -T:           Output firmware image without extracted chunks to stdout (using -s, -i)
  -q:           Quiet (suppress error messages)
)";

// Success, or the message for a failure.
template <typename T = void>
using outcome = std::expected<T, std::string>;

std::unexpected<std::string> failure(std::string message) {
    return std::unexpected{std::move(message)};
}

struct operation {
    bool appends;
    chunk_type type;
    zstring_view file;
};

struct request {
    std::vector<operation> operations;
    zstring_view firmware;
    bool truncate = false;
    bool print_image = false;
    bool quiet = false;
};

std::optional<request> parse_arguments(int argc, char** argv) {
    request wanted{};
    option_scanner options{argc, argv, "i:I:qs:S:tT"};
    options.allow_options_after_operands();
    while (const auto option = options.next()) {
        switch (option->key) {
        case 'S':
            wanted.operations.push_back({true, chunk_type::signature, option->argument});
            break;
        case 'I':
            wanted.operations.push_back({true, chunk_type::metadata, option->argument});
            break;
        case 's':
            wanted.operations.push_back({false, chunk_type::signature, option->argument});
            break;
        case 'i':
            wanted.operations.push_back({false, chunk_type::metadata, option->argument});
            break;
        case 't':
            wanted.truncate = true;
            break;
        case 'T':
            wanted.print_image = true;
            break;
        case 'q':
            wanted.quiet = true;
            break;
        default:
            return std::nullopt;
        }
    }
    if (wanted.operations.empty() || options.operands().size() != 1)
        return std::nullopt;
    wanted.firmware = options.operands().front();
    return wanted;
}

const char* conflict_between(const operation& first, const operation& second) {
    if (first.appends != second.appends)
        return "Error: mixing appending and extracting data is not supported";
    if (first.type == second.type)
        return "Error: the same append/extract option cannot be used multiple times";
    return "Cannot append/extract metadata and signature in one run";
}

const char* message_for(search_error error) {
    switch (error) {
    case search_error::no_trailer:
        return "unable to extract trailer header";
    case search_error::bad_crc:
        return "CRC error";
    case search_error::bad_size:
        return "Size error";
    case search_error::no_data:
        return "unable to extract trailer data";
    case search_error::not_found:
    case search_error::unsigned_image:
        break;
    }
    return "Data not found";
}

// "-" stands for `standard_fd`.
sys_result<unique_fd> open_operand(zstring_view path, int flags, int standard_fd) {
    return path == "-" ? unique_fd{dup(standard_fd)} : open_file(path, flags);
}

outcome<> write_out(int fd, byte_view data) {
    if (const auto written = write_all(fd, data); !written)
        return failure(concat("Write error: ", std::strerror(written.error())));
    return {};
}

outcome<> cut_to(int fd, uint64_t length) {
    if (ftruncate(fd, static_cast<off_t>(length)) < 0)
        return failure(strprintf("Error during ftruncate: %m"));
    return {};
}

// The last bytes of an image, and what must be known of those before them.
struct image_end {
    byte_vector window;
    uint64_t earlier_length = 0;
    uint32_t earlier_crc = initial_crc;
};

// `print` passes on what precedes the window to standard output.
outcome<image_end> read_image(int fd, bool print) {
    image_end image;
    for (;;) {
        const size_t kept = image.window.size();
        image.window.resize(2 * search_window);
        const auto count = read_full(fd, byte_span{image.window}.subspan(kept));
        if (!count)
            return failure(concat("Read error: ", std::strerror(count.error())));
        if (kept + *count < image.window.size()) {
            image.window.resize(kept + *count);
            return image;
        }

        const auto passed = byte_view{image.window}.first(search_window);
        if (const auto printed = print ? write_out(STDOUT_FILENO, passed) : outcome<>{}; !printed)
            return failure(printed.error());
        image.earlier_crc = crc32_update(image.earlier_crc, passed);
        image.earlier_length += passed.size();
        image.window.erase(image.window.begin(), image.window.begin() + search_window);
    }
}

outcome<> append(const operation& task, zstring_view firmware_path) {
    const auto content = open_operand(task.file, O_RDONLY, STDIN_FILENO).and_then([&](const unique_fd& source) {
        return read_all(source.get(), longest_content(task.type));
    });
    if (!content)
        return failure(concat("Failed to read ", task.file, ": ", std::strerror(content.error())));
    const auto firmware = open_file(firmware_path, O_RDWR);
    if (!firmware)
        return failure("Failed to open firmware file");
    const auto image = read_image(firmware->get(), false);
    if (!image)
        return failure(image.error());

    const uint32_t crc = crc32_update(image->earlier_crc, image->window);
    const auto written = write_out(firmware->get(), encode_chunk(task.type, bytes_of(*content), crc));
    if (written)
        return {};
    return cut_to(firmware->get(), image->earlier_length + image->window.size()).and_then([&] { return written; });
}

outcome<> extract(const operation& task, const request& wanted) {
    if (wanted.truncate && wanted.firmware == "-")
        return failure("Cannot truncate file when reading from stdin");
    auto firmware = open_operand(wanted.firmware, wanted.truncate ? O_RDWR : O_RDONLY, STDIN_FILENO);
    if (!firmware)
        return failure("Failed to open firmware file");
    const auto target = open_operand(task.file, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
    if (!target)
        return failure(concat("Failed to open ", task.file, ": ", std::strerror(target.error())));
    const auto image = read_image(firmware->get(), wanted.print_image);
    if (!image)
        return failure(image.error());

    const auto chunk = find_chunk(task.type, image->window, image->earlier_crc);
    outcome<> result;
    if (wanted.print_image)
        result = write_out(STDOUT_FILENO, byte_view{image->window}.first(chunk ? chunk->start : image->window.size()));
    if (!chunk)
        return failure(message_for(chunk.error()));
    if (result)
        result = write_out(target->get(), chunk->content);
    if (result && wanted.truncate)
        result = cut_to(firmware->get(), image->earlier_length + chunk->start);
    return result;
}

outcome<> run(const request& wanted) {
    const operation& task = wanted.operations.front();
    if (wanted.operations.size() > 1)
        return failure(conflict_between(task, wanted.operations[1]));
    return task.appends ? append(task, wanted.firmware) : extract(task, wanted);
}

} // namespace
} // namespace vx::fwtool

int main(int argc, char** argv) {
    using namespace vx::fwtool;

    const auto wanted = parse_arguments(argc, argv);
    if (!wanted) {
        std::fprintf(stderr, usage_text, argv[0]);
        return EXIT_FAILURE;
    }
    const auto result = run(*wanted);
    if (!result && !wanted->quiet)
        std::fprintf(stderr, "%s\n", result.error().c_str());
    return result ? EXIT_SUCCESS : EXIT_FAILURE;
}
