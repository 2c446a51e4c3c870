// zeder runs scripts and templates, and precompiles them. As davi it reads templates, and as zoz it compiles.
#include "core/files.h"
#include "interp/frontend/options.h"
#include "interp/json.h"
#include "interp/module.h"

namespace vx::zeder {
namespace {

constexpr int status_failure = 255;
constexpr int status_exception = 254;

[[gnu::format(printf, 1, 2)]] bool complain(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    return false;
}

void report_exception(uc_vm&, const uc_exception& exception) {
    std::fflush(stdout);
    std::fputs(uc_exception_format(exception).c_str(), stderr);
}

// The argument of -D, -F or -l.
struct definition {
    // A JSON object may contain "=" without having a name.
    explicit definition(std::string_view argument) : value(argument) {
        if (const auto [head, tail] = split_once(argument, '='); tail && !trim(head).starts_with('{')) {
            name = head;
            value = *tail;
        }
    }

    std::string name;
    std::string value;
};

class front_end {
public:
    explicit front_end(const options& chosen) : options_(chosen), vm_(chosen.config) {
        uc_stdlib_load(vm_, scope());
        uc_vm_exception_handler_set(vm_, report_exception);
        uc_vm_trace_set(vm_, options_.trace);

        const uc_value arguments = ucv_array_new(vm_);
        ucv_object_add(scope(), "ARGV", arguments);
        if (!options_.operands.empty())
            ucv_object_add(scope(), "SCRIPT_NAME", ucv_string_new(options_.operands.front()));
        for (size_t index = options_.expression ? 0 : 1; index < options_.operands.size(); index++)
            ucv_array_push(arguments, ucv_string_new(options_.operands[index]));
    }

    int run() {
        for (const scanned_option& option : options_.globals) {
            if (!apply(option))
                return status_failure;
        }
        const uc_value source = open_source();
        if (source.is_null())
            return status_failure;

        const uc_program_result program = uc_compile(options_.config, source);
        if (!program) {
            std::fputs(program.error().c_str(), stderr);
            return status_failure;
        }
        if (options_.compile)
            return save(*program) ? 0 : status_failure;
        return execute(*program);
    }

private:
    const uc_value& scope() { return uc_vm_scope_get(vm_); }

    bool apply(const scanned_option& option) {
        switch (option.key) {
        case 'D':
            return define_from_text(definition(option.argument));
        case 'F':
            return define_from_file(definition(option.argument));
        case 'l':
            return define_from_library(definition(option.argument));
        default:
            ucv_object_delete(scope(), option.argument);
            return true;
        }
    }

    // Without a name, the members of an object become globals.
    bool define(const std::string& name, const uc_value& value) {
        if (!name.empty())
            return ucv_object_add(scope(), name, value);
        for (const auto& [key, member] : uc_object_cursor(value))
            ucv_key_set(vm_, scope(), key, member);
        return value.is_object();
    }

    bool define_from_text(const definition& given) {
        const auto value = uc_json_parse(vm_, given.value);
        if (!value && !given.name.empty())
            return define(given.name, ucv_string_new(given.value));
        if (value && define(given.name, *value))
            return true;
        return complain("Invalid -D option value \"%s\": %s\n", given.value.c_str(),
                        value ? "Not a valid JSON object" : value.error().description);
    }

    bool define_from_file(const definition& given) {
        const char* path = given.value.c_str();
        if (given.value == "-" && !claim_stdin())
            return false;
        const auto text = given.value == "-" ? read_all(STDIN_FILENO) : read_file(path);
        if (!text)
            return complain("Unable to open definition file \"%s\": %s\n", path, std::strerror(text.error()));

        const auto value = uc_json_parse(vm_, *text);
        if (value && define(given.name, *value))
            return true;
        return complain("Invalid definition file \"%s\": %s\n", path,
                        value ? "Not a valid JSON object" : "JSON parse failure");
    }

    bool define_from_library(const definition& given) {
        const auto library = uc_require_library(vm_, given.value);
        uc_vm_exception_report(vm_);
        return library && define(given.name.empty() ? given.value : given.name, *library);
    }

    bool claim_stdin() { return !std::exchange(stdin_used_, true) || complain("The stdin can only be read once\n"); }

    uc_value open_source() {
        if (options_.expression)
            return uc_source_new_buffer("[-e argument]", std::string(*options_.expression));
        if (options_.operands.empty()) {
            complain("Require either -e/-p expression or source file\n");
            return {};
        }

        const std::string path(options_.operands.front());
        uc_value source;
        if (path != "-")
            source = uc_source_new_file(path);
        else if (!claim_stdin())
            return {};
        else if (auto text = read_all(STDIN_FILENO))
            source = uc_source_new_buffer("[stdin]", std::move(*text));

        if (source.is_null())
            complain("Failed to open \"%s\": %s\n", path.c_str(), std::strerror(errno));
        return source;
    }

    bool save(const uc_value& program) {
        const char* path = options_.output.c_str();
        if (options_.output != "-") {
            const auto file = open_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0777);
            if (!file || dup2(file->get(), STDOUT_FILENO) < 0)
                return complain("Unable to open output file %s: %s\n", path, std::strerror(errno));
        }

        if (options_.interpreter)
            std::printf("#!%s\n", options_.interpreter->c_str());
        return uc_program_write(program, stdout, !options_.strip) ||
               complain("Unable to write output file %s: %s\n", path, std::strerror(errno));
    }

    int execute(const uc_value& program) {
        if (options_.gc_interval)
            uc_vm_gc_start(vm_, options_.gc_interval);

        uc_value result;
        const uc_vm_status status = uc_vm_execute(vm_, program, result);
        if (status == uc_vm_status::error)
            return status_exception;
        if (status == uc_vm_status::exit)
            return vm_.exit_code;

        if (options_.print_result) {
            const std::string text =
                result.is_string() ? ucv_to_string(&vm_, result) : ucv_to_jsonstring_formatted(&vm_, result, '\t', 1);
            std::fwrite(text.data(), 1, text.size(), stdout);
        }
        return 0;
    }

    const options& options_;
    uc_vm vm_;
    bool stdin_used_ = false;
};

} // namespace
} // namespace vx::zeder

int main(int argc, char** argv) {
    using namespace vx::zeder;
    const auto options = parse_options(argc, argv);
    if (!options)
        return status_failure;
    if (options->help) {
        print_usage(vx::base_name(argv[0]));
        return 0;
    }

    const int status = front_end(*options).run();
    // Half a ruleset must not pass for a whole one.
    if (status == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
        complain("Unable to write output: %s\n", std::strerror(errno));
        return status_failure;
    }
    return status;
}
