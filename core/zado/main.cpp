// zado converts between JSON text and the shell variables of /usr/share/didovoz/zado.sh.
#include "core/blobmsg_json.h"
#include "core/files.h"
#include "core/options.h"
#include "core/zado/from_environment.h"
#include "core/zado/to_shell.h"

#include <climits>
#include <cstdio>
#include <sys/stat.h>

namespace vx::zado {
namespace {

constexpr int exit_not_an_object = 1;
constexpr int exit_usage = 2;
constexpr int exit_file_error = 3;
constexpr int exit_no_output = 255;

constexpr size_t longest_json_text = INT_MAX;

struct dump_style {
    std::string_view prefix;
    bool newline = true;
    bool indent = false;
};

int usage(const char* program) {
    std::fprintf(stderr, "Usage: %s [-n] [-i] -r <message>|-R <file>|-o <file>|-p <prefix>|-w\n", program);
    return exit_usage;
}

int file_error(const char* action, zstring_view path) {
    std::fprintf(stderr, "Error %s %s\n", action, path.c_str());
    return exit_file_error;
}

int print(std::string_view text) {
    return write_all(STDOUT_FILENO, text) ? EXIT_SUCCESS : file_error("writing", "standard output");
}

int save(zstring_view path, std::string_view text) {
    const auto file = open_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!file)
        return file_error("opening", path);
    return write_all(file->get(), text) ? EXIT_SUCCESS : file_error("writing", path);
}

int load(zstring_view text) {
    const json_ptr document{json_tokener_parse(text.c_str())};
    if (!json_object_is_type(document.get(), json_type_object)) {
        std::fputs("Failed to parse message data\n", stderr);
        return exit_not_an_object;
    }
    return print(shell_commands(document.get()));
}

int load_file(zstring_view path) {
    const auto file = open_file(path, O_RDONLY);
    if (!file)
        return file_error("opening", path);
    struct stat status;
    if (fstat(file->get(), &status) < 0)
        return file_error("getting size of", path);
    if (std::cmp_greater(status.st_size, longest_json_text))
        return file_error("allocating memory for", path);
    const auto text = read_all(file->get(), longest_json_text);
    return text ? load(*text) : file_error("reading", path);
}

std::optional<std::string> to_text(json_object* document, bool indent) {
    if (!indent) {
        const char* text = json_object_to_json_string(document);
        return text ? std::optional<std::string>{text} : std::nullopt;
    }
    blob_buf records;
    return blobmsg_add_object(records, document) ? blobmsg_format_json(records.head(), true, 0) : std::nullopt;
}

// To standard output, unless there is a path.
int dump(const dump_style& style, std::optional<zstring_view> path) {
    const json_ptr document = document_in(environ, style.prefix);
    auto text = document ? to_text(document.get(), style.indent) : std::nullopt;
    if (!text)
        return exit_no_output;
    if (style.newline)
        *text += '\n';
    return path ? save(*path, *text) : print(*text);
}

int run(int argc, char** argv) {
    dump_style style;
    option_scanner options{argc, argv, "p:nir:R:o:w"};
    while (const auto option = options.next()) {
        switch (option->key) {
        case 'p':
            style.prefix = option->argument;
            break;
        case 'n':
            style.newline = false;
            break;
        case 'i':
            style.indent = true;
            break;
        case 'r':
            return load(option->argument);
        case 'R':
            return load_file(option->argument);
        case 'w':
            return dump(style, std::nullopt);
        case 'o':
            return dump(style, option->argument);
        default:
            return usage(argv[0]);
        }
    }
    return usage(argv[0]);
}

} // namespace
} // namespace vx::zado

int main(int argc, char** argv) {
    return vx::zado::run(argc, argv);
}
