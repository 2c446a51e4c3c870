#include "config/cli/tool.h"

#include "core/files.h"
#include "core/text.h"

#include <fcntl.h>
#include <sys/file.h>

namespace vx::uci {
namespace {

using enum uci_error_code;

constexpr std::size_t max_batch_words = 3;

constexpr const char* usage_text = R"([<options>] <command> [<arguments>]

Commands:
  show     [<package>[.<section>[.<option>]]]
  get      <package>.<section>[.<option>]
  set      <package>.<section>[.<option>]=<value>
  add      <package> <section type>
  add_list <package>.<section>.<option>=<item>
  del_list <package>.<section>.<option>=<item>
  delete   <package>.<section>[.<option>][=<index>]
  rename   <package>.<section>[.<option>]=<name>
  reorder  <package>.<section>=<position>
  changes  [<package>]
  revert   <package>[.<section>[.<option>]]
  commit   [<package>]
  export   [<package>]
  import   [<package>]
  batch
  help

Options:
  -c <path>  configuration directory (default: /etc/config)
  -C <path>  override directory (default: /var/run/uci)
  -t <path>  save changes here (default: /tmp/.uci)
  -p <path>  also apply the changes that are saved here
  -P <path>  like -p and -t together; commit does nothing
  -f <file>  read import and batch input from this file
  -m         import: merge into the existing package
  -n         export: name anonymous sections
  -N         export: do not name them (default)
  -d <text>  show, get: delimiter between list items (default: a blank)
  -X         show: call anonymous sections by their stored names
  -s         stop at the first parse error (default)
  -S         report parse errors and skip their lines
  -q         print no error messages
)";

// A new section is named after the number of those before it. Two commands that both counted before either had saved
// would name one section, so they take turns, by a lock on the configuration directory.
unique_fd await_turn_to_add(const uci_session& session) {
    unique_fd directory = open_file(session.confdir, O_RDONLY | O_DIRECTORY).value_or(unique_fd{});
    if (directory)
        retry_on_eintr([&] { return flock(directory.get(), LOCK_EX); });
    return directory;
}

} // namespace

void print_usage(std::string_view program) {
    std::fprintf(stderr, "Usage: %.*s %s", static_cast<int>(program.size()), program.data(), usage_text);
}

void tool::complain(const char* message) const {
    if (!settings_.quiet)
        std::fprintf(stderr, "%s\n", message);
}

status tool::report(uci_error_code code) {
    if (code == ok)
        return status::success;
    if (!settings_.quiet)
        uci_perror(session_, settings_.program);
    return status::failure;
}

// A backup that was cut short by a full disk must not look like a success.
status tool::print(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        return fail(io);
    return status::success;
}

status tool::save_after(uci_error_code code, uci_config_package& package) {
    return report(code == ok ? uci_save(session_, package) : code);
}

std::optional<uci_path_ref> tool::lookup(std::string_view path) {
    uci_path_ref ref;
    if (report(uci_lookup_ptr(session_, ref, path)) != status::success)
        return std::nullopt;
    return ref;
}

std::optional<uci_path_ref> tool::lookup_existing(std::string_view path) {
    auto ref = lookup(path);
    if (ref && !ref->complete()) {
        fail(not_found);
        return std::nullopt;
    }
    return ref;
}

// Acts on the package that is named, or on every one. A broken package does not hold up the others.
status tool::for_packages(arguments args, auto action) {
    if (!args.empty()) {
        const auto ref = lookup(args[0]);
        return ref ? action(*ref->found.package) : status::failure;
    }

    const auto names = uci_list_configs(session_);
    if (!names)
        return report(names.error());
    auto result = status::success;
    for (const auto& name : *names) {
        const auto package = uci_load(session_, name);
        if ((package ? action(**package) : report(package.error())) != status::success)
            result = status::failure;
        session_.packages.clear();
    }
    return result;
}

status tool::help(arguments) {
    print_usage(settings_.program);
    return status::success;
}

status tool::import(arguments args) {
    if (settings_.merge) {
        if (args.empty())
            return status::bad_usage;
        if (const auto existing = uci_load(session_, args[0])) {
            uci_import(session_, input_, {.merge_into = *existing});
            return save_after(session_.error, **existing);
        }
    }

    const auto name = args.empty() ? std::string_view() : args[0];
    if (!args.empty() && name.empty())
        return fail(invalid_argument);
    if (!uci_import(session_, input_, {.name = name, .single = !name.empty()}))
        return report(session_.error);

    auto result = status::success;
    for (auto& package : session_.packages) {
        if (report(uci_commit(session_, package, true)) != status::success)
            result = status::failure;
    }
    return result;
}

status tool::export_packages(arguments args) {
    return for_packages(args, [&](const uci_config_package& package) {
        std::string text;
        uci_export(session_, text, &package, true);
        return print(text);
    });
}

status tool::changes(arguments args) {
    return for_packages(args, [&](const uci_config_package& package) { return print(format_changes(package)); });
}

status tool::commit(arguments args) {
    if (settings_.skip_commit)
        return status::success;
    return for_packages(args, [&](uci_config_package& package) { return report(uci_commit(session_, package)); });
}

status tool::show(arguments args) {
    const auto show_whole = [&](const uci_config_package& package) {
        return print(show_package(package, settings_.style));
    };
    if (args.empty())
        return for_packages(args, show_whole);

    const auto ref = lookup_existing(args[0]);
    if (!ref)
        return status::failure;
    const auto [package, section, option] = ref->found;
    if (option)
        return print(show_option(*section, *option, settings_.style));
    return section ? print(show_section(*section, settings_.style)) : show_whole(*package);
}

status tool::get(arguments args) {
    const auto ref = lookup(args[0]);
    if (!ref || ref->value)
        return status::failure;
    if (!ref->complete())
        return fail(not_found);
    if (ref->found.option)
        return print(format_value(*ref->found.option, settings_.style));
    return ref->found.section ? print(ref->found.section->type + "\n") : status::success;
}

status tool::add(arguments args) {
    const unique_fd turn = await_turn_to_add(session_);
    const auto package = uci_load(session_, args[0]);
    if (!package)
        return report(package.error());
    const auto section = uci_add_section(session_, **package, args[1]);
    if (save_after(session_.error, **package) != status::success)
        return status::failure;
    return print((*section)->name + "\n");
}

template <uci_error_code (*Operation)(uci_session&, uci_path_ref&)>
status tool::edit(arguments args) {
    auto ref = lookup(args[0]);
    if (!ref)
        return status::failure;
    auto& package = *ref->found.package;
    return save_after(Operation(session_, *ref), package);
}

status tool::remove(arguments args) {
    const auto ref = lookup(args[0]);
    if (!ref || (ref->value && !parse_number<std::int64_t>(*ref->value)))
        return status::failure;
    return edit<uci_delete>(args);
}

status tool::revert(arguments args) {
    auto ref = lookup(args[0]);
    if (!ref || ref->value)
        return status::failure;
    return report(uci_revert(session_, *ref));
}

status tool::reorder(arguments args) {
    const auto ref = lookup_existing(args[0]);
    if (!ref)
        return status::failure;
    if (!ref->found.section || !ref->value)
        return fail(not_found);
    const auto position = parse_number<std::uint64_t>(*ref->value);
    if (!position || ref->option)
        return fail(invalid_argument);
    return save_after(uci_reorder_section(session_, *ref->found.section, *position), *ref->found.package);
}

// The words of the next command: none if its line has to be dropped, nothing at the end of the input.
std::optional<std::vector<std::string>> tool::read_batch_line() {
    if (!input_.begin_statement())
        return std::nullopt;

    std::vector<std::string> words;
    for (;;) {
        auto word = uci_parse_argument(session_, input_);
        if (!word) {
            report(word.error());
            return std::vector<std::string>{};
        }
        if (!*word)
            break;
        words.push_back(std::move(**word));
    }
    if (words.size() > max_batch_words) {
        complain("Too many arguments");
        words.clear();
    }
    return words;
}

status tool::batch(arguments) {
    if (in_batch_)
        return status::bad_usage;
    in_batch_ = true;

    while (const auto words = read_batch_line()) {
        if (words->empty())
            continue;
        if (equal_ignoring_case(words->front(), "exit"))
            break;
        if (run(*words) == status::bad_usage)
            complain("Unknown command");
        session_.packages.clear();
    }
    return input_.read_failed() ? fail(io) : status::success;
}

struct tool::command {
    const char* name;
    std::size_t min_arguments;
    std::size_t max_arguments;
    status (tool::*handler)(arguments);
};

const tool::command tool::commands[] = {
    {"get", 1, 1, &tool::get},
    {"show", 0, 1, &tool::show},
    {"set", 1, 1, &tool::edit<uci_set>},
    {"add", 2, 2, &tool::add},
    {"add_list", 1, 1, &tool::edit<uci_add_list>},
    {"del_list", 1, 1, &tool::edit<uci_del_list>},
    {"delete", 1, 1, &tool::remove},
    {"del", 1, 1, &tool::remove},
    {"rename", 1, 1, &tool::edit<uci_rename>},
    {"ren", 1, 1, &tool::edit<uci_rename>},
    {"reorder", 1, 1, &tool::reorder},
    {"changes", 0, 1, &tool::changes},
    {"revert", 1, 1, &tool::revert},
    {"commit", 0, 1, &tool::commit},
    {"export", 0, 1, &tool::export_packages},
    {"import", 0, 1, &tool::import},
    {"batch", 0, 0, &tool::batch},
    {"help", 0, 0, &tool::help},
};

status tool::run(std::span<const std::string> words) {
    const auto args = words.subspan(1);
    for (const auto& entry : commands) {
        if (equal_ignoring_case(words.front(), entry.name) && args.size() >= entry.min_arguments &&
            args.size() <= entry.max_arguments)
            return (this->*entry.handler)(args);
    }
    return status::bad_usage;
}

} // namespace vx::uci
