#include "interp/frontend/options.h"

#include "core/files.h"

namespace vx::zeder {
namespace {

constexpr std::string_view flag_separators = ", ";

constexpr const char* usage = R"(Usage:
  %1$s -h
  %1$s -e "expression"
  %1$s input.uc [input2.uc ...]
  %1$s -c [-s] [-o output.uc] input.uc [input2.uc ...]

-h                 Print this text.
-e expression      Run the expression.
-p expression      Run the expression and print its result.
-t                 Trace every instruction.
-g interval        Collect cycles after every <interval> allocations.
-S                 Enable strict mode.
-R                 Treat the source as raw script code.
-T[flag,...]       Treat the source as a template. Flags: no-lstrip keeps the
                   blanks before a statement tag, no-rtrim the newline after it.
-D [name=]value    Define a global from JSON or plain text. Without a name, the
                   value is a JSON object whose properties become globals.
-F [name=]path     Like -D, with JSON from a file ("-" is standard input).
-U name            Delete a global.
-l [name=]library  Load a library into a global.
-L pattern         Search for modules here first: a pattern with "*", or a
                   directory.
-c[flag,...]       Compile to a file instead of running. Flags: no-interp writes
                   no interpreter line, interp=... sets it, dynlink=... has the
                   named module imported at run time.
-o path            The file that -c writes (default ./uc.out, "-" is standard
                   output).
-s                 Leave debug information out of that file.
)";

void add_search_pattern(std::vector<std::string>& search_path, std::string_view pattern) {
    if (pattern.contains('*')) {
        search_path.emplace_back(pattern);
        return;
    }
    const std::string_view directory = pattern.substr(0, pattern.find_last_not_of('/') + 1);
    search_path.push_back(concat(directory, "/*.so"));
    search_path.push_back(concat(directory, "/*.uc"));
}

void apply_template_flags(uc_parse_config& config, std::string_view flags) {
    config.raw_mode = false;
    for (const std::string_view flag : split_words(flags, flag_separators)) {
        if (flag == "no-lstrip")
            config.lstrip_blocks = false;
        else if (flag == "no-rtrim")
            config.trim_blocks = false;
        else
            std::fprintf(stderr, "Unrecognized -T flag \"%s\", ignoring\n", std::string(flag).c_str());
    }
}

void apply_compile_flags(options& result, std::string_view flags) {
    result.compile = true;
    for (const std::string_view flag : split_words(flags, flag_separators)) {
        const auto [key, value] = split_once(flag, '=');
        const std::string name(key);
        if (name == "no-interp" && value)
            std::fprintf(stderr, "Compile flag \"%s\" takes no value, ignoring\n", name.c_str());
        else if (name == "no-interp")
            result.interpreter.reset();
        else if (name != "interp" && name != "dynlink")
            std::fprintf(stderr, "Unrecognized -c flag \"%s\", ignoring\n", name.c_str());
        else if (!value)
            std::fprintf(stderr, "Compile flag \"%s\" requires a value, ignoring\n", name.c_str());
        else if (name == "interp")
            result.interpreter = *value;
        else
            result.config.force_dynlink_list.emplace_back(*value);
    }
}

bool set_gc_interval(options& result, zstring_view text) {
    const auto interval = parse_number<uint16_t>(text);
    if (!interval)
        std::fprintf(stderr, "Invalid -g option value \"%s\"\n", text.c_str());
    result.gc_interval = interval.value_or(0);
    return interval.has_value();
}

bool apply(options& result, const scanned_option& option) {
    switch (option.key) {
    case 'h':
        result.help = true;
        break;
    case 'e':
    case 'p':
        result.expression = option.argument;
        result.print_result = option.key == 'p';
        break;
    case 't':
        result.trace = true;
        break;
    case 'g':
        return set_gc_interval(result, option.argument);
    case 'S':
        result.config.strict_declarations = true;
        break;
    case 'R':
        result.config.raw_mode = true;
        break;
    case 'T':
        apply_template_flags(result.config, option.argument);
        break;
    case 'L':
        add_search_pattern(result.config.module_search_path, option.argument);
        break;
    case 'c':
        apply_compile_flags(result, option.argument);
        break;
    case 'o':
        result.output = option.argument;
        break;
    case 's':
        result.strip = true;
        break;
    case scanned_option::invalid:
        return false;
    default:
        result.globals.push_back(option);
    }
    return true;
}

} // namespace

std::optional<options> parse_options(int argc, char** argv) {
    const std::string_view program = base_name(argv[0]);
    options result;
    result.config = {
        .lstrip_blocks = true, .trim_blocks = true, .raw_mode = program != "davi", .setup_signal_handlers = true};
    result.compile = program == "zoz";
    result.help = argc == 1 && program == "zeder";

    option_scanner scanner{argc, argv, "he:p:tg:ST::RD:F:U:l:L:c::o:s"};
    while (const auto option = scanner.next()) {
        if (!apply(result, *option))
            return {};
    }
    result.operands.assign(scanner.operands().begin(), scanner.operands().end());
    uc_search_path_init(result.config.module_search_path);
    return result;
}

void print_usage(std::string_view program) {
    std::printf(usage, std::string(program).c_str());
}

} // namespace vx::zeder
