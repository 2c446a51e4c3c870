// verirededu: picks values out of JSON for shell scripts. Options take effect in order, for the patterns after them.
#include "core/files.h"
#include "core/options.h"
#include "netclient/query/document.h"
#include "netclient/query/output.h"
#include "netclient/query/pattern.h"

#include <cstdio>

namespace vx::verirededu {
namespace {

// Failures that leave the program able to try further patterns also end in this status; the two
// below stop it at once.
constexpr int status_failed = 1;
constexpr int status_no_file = 125;
constexpr int status_bad_json = 126;

// This is a printf format with the program name as its one argument, so a percent sign added to
// the text has to be doubled.
constexpr const char* usage_text =
    R"(Usage: %s [-a] [-q] [-i <file> | -s <json>] [-F <separators>] [-l <limit>] {-e | -t} <pattern>...

  -i <file>        read this file instead of standard input
  -s <json>        take the JSON from the argument
  -a               collect a sequence of documents into one array
  -e <pattern>     print the values that the pattern selects; with NAME= before it, as an export line
  -t <pattern>     print their types
  -F <separators>  characters that take turns between exported values (default: a blank)
  -l <limit>       print at most this many results for each pattern
  -q               print no error messages
  -h               print this text

Patterns:
  @.uptime                              a member
  @["ipv4-address"][0].address          a member by its quoted name, and an element
  @.route[-1]['target','mask']          the last element, and two of its members
  UP=@.interface[@.up=true].interface   the elements that meet a condition, as a shell variable
  @.*[@.name~/^eth[0-9]+$/e]            a regular expression (flags: e extended, i any case, s multi-line)
)";

// Carries the settings from one option to the next. A pattern is answered as soon as its option
// arrives, with the separators and the limit set so far. Failing patterns are remembered in
// status_, which no later success clears.
class query_tool {
public:
    // Returns a status if the program is to end with it.
    std::optional<int> apply(const scanned_option& option);
    int status() const { return status_; }

private:
    std::optional<int> open_input(zstring_view path);
    std::optional<int> query(zstring_view text, bool types);
    std::string format(const pattern& parsed, value_list values, bool types) const;

    unique_fd file_;
    std::optional<std::string_view> source_;
    bool collect_all_ = false;
    std::string_view separators_ = " ";
    size_t limit_ = SIZE_MAX;
    // Unset until the first pattern needs it. After that it holds the document or the reason there
    // is none, and it must outlive the selected values, which only point into it.
    std::optional<parsed_document> document_;
    int status_ = 0;
};

std::optional<int> query_tool::apply(const scanned_option& option) {
    switch (option.key) {
    case 'e':
    case 't':
        return query(option.argument, option.key == 't');
    case 'i':
        return open_input(option.argument);
    case 's':
        source_ = option.argument;
        break;
    case 'a':
        collect_all_ = true;
        break;
    case 'F':
        // An empty list is ignored, because export_values divides by the number of separators.
        if (!option.argument.empty())
            separators_ = option.argument;
        break;
    case 'l':
        if (const auto limit = parse_number<size_t>(option.argument)) {
            limit_ = *limit;
            break;
        }
        // A bad limit ends the run before any later pattern is tried.
        std::fprintf(stderr, "Invalid limit: %s\n", option.argument.c_str());
        return status_failed;
    case 'q':
        close(STDERR_FILENO);
        break;
    default:
        break;
    }
    return std::nullopt;
}

std::optional<int> query_tool::open_input(zstring_view path) {
    auto file = open_file(path, O_RDONLY);
    if (!file) {
        std::fprintf(stderr, "Failed to open %s: %s\n", path.c_str(), std::strerror(file.error()));
        return status_no_file;
    }
    file_ = std::move(*file);
    return std::nullopt;
}

std::string query_tool::format(const pattern& parsed, value_list values, bool types) const {
    if (parsed.export_name.empty())
        return types ? format_types(values) : format_values(values);
    return types ? export_types(parsed.export_name, values) : export_values(parsed.export_name, values, separators_);
}

std::optional<int> query_tool::query(zstring_view text, bool types) {
    // The input is read once, at the first -e or -t, and kept for the patterns after it. Thus -a,
    // -i and -s count only before that point, and standard input is not touched if one of the
    // latter two was given. With both, -s wins whatever their order.
    if (!document_)
        document_ = source_ ? parse_document(*source_, collect_all_)
                            : read_document(file_ ? file_.get() : STDIN_FILENO, collect_all_);
    // Tests whether parsing worked, not the pointer inside: the JSON document null is a null
    // pointer and still a valid result.
    if (!*document_) {
        std::fprintf(stderr, "Failed to parse json data: %s\n", document_->error());
        return status_bad_json;
    }

    const auto parsed = parse_pattern(text);
    if (!parsed) {
        // "In expression " and "Near here ----" are both 14 characters long, so one dash for each
        // byte before the error puts the caret under it: for "@.[" two dashes and then the caret.
        std::fprintf(stderr, "Syntax error: %s\nIn expression %s\nNear here ----%s^\n", parsed.error().message.c_str(),
                     text.c_str(), std::string(parsed.error().position, '-').c_str());
        // A syntax error spoils the final status but does not keep later patterns from being
        // answered.
        status_ = status_failed;
        return std::nullopt;
    }

    const auto values = select_values(*parsed, (*document_)->get());
    // A span must not be cut beyond its size, hence the minimum; the default limit of SIZE_MAX
    // lets everything through.
    const auto shown = value_list{values}.first(std::min(values.size(), limit_));
    // Selecting nothing counts as failure and prints nothing, not even an export line. A limit of
    // 0 also prints nothing, but is no failure if the pattern found values.
    if (values.empty() || (!shown.empty() && !write_all(STDOUT_FILENO, format(*parsed, shown, types))))
        status_ = status_failed;
    return std::nullopt;
}

int usage(const char* program) {
    std::printf(usage_text, program);
    return 0;
}

int run(int argc, char** argv) {
    // Without arguments the usage text is the answer, with status 0.
    if (argc < 2)
        return usage(argv[0]);

    query_tool tool{};
    option_scanner options{argc, argv, "ahi:s:e:t:F:l:q"};
    options.suppress_messages();
    while (const auto option = options.next()) {
        if (option->key == 'h')
            return usage(argv[0]);
        // Only a status that ends the program comes back here; other failures wait in the tool
        // until all options are done.
        if (const auto early_status = tool.apply(*option))
            return *early_status;
    }
    return tool.status();
}

} // namespace
} // namespace vx::verirededu

int main(int argc, char** argv) {
    return vx::verirededu::run(argc, argv);
}
