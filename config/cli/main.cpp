// uci: the configuration store's command.
#include "config/cli/tool.h"
#include "core/options.h"

#include <utility>

namespace vx::uci {
namespace {

// Returns a status if the program is to end with it.
std::optional<status> apply_option(const scanned_option& option, uci_session& session, settings& settings) {
    switch (option.key) {
    case 'c':
        uci_set_confdir(session, option.argument);
        break;
    case 'C':
        uci_set_conf2dir(session, option.argument);
        break;
    case 'p':
        uci_add_delta_path(session, option.argument);
        break;
    case 'P':
        settings.skip_commit = true;
        // -P is -t with the commit turned off as well. Options act in order, so a later -t
        // replaces the directory but leaves skip_commit set.
        [[fallthrough]];
    case 't':
        uci_set_savedir(session, option.argument);
        break;
    case 'n':
    case 'N':
        session.flags.export_names = option.key == 'n';
        break;
    case 's':
    case 'S':
        session.flags.strict = option.key == 's';
        break;
    case 'd':
        settings.style.delimiter = option.argument;
        break;
    case 'X':
        settings.style.stored_names = true;
        break;
    case 'm':
        settings.merge = true;
        break;
    case 'q':
        settings.quiet = true;
        break;
    case 'f':
        // The exchange sets the flag and returns its old value, so a second -f fails here before
        // stdin is touched.
        if (std::exchange(settings.input_is_file, true)) {
            std::fputs("Too many input files.\n", stderr);
            return status::failure;
        }
        // From here on, whatever reads stdin gets the file instead.
        if (!std::freopen(option.argument.c_str(), "r", stdin)) {
            std::perror("uci");
            return status::failure;
        }
        break;
    // Every letter in run's option string has a case above, so only what the scanner yields for
    // other input lands here. It ends the program with success after the usage text.
    default:
        print_usage(settings.program);
        return status::success;
    }
    return std::nullopt;
}

status run(int argc, char** argv) {
    uci_session session;
    settings settings{.program = argv[0]};

    option_scanner options{argc, argv, "c:C:d:f:mnNp:P:qsSt:X"};
    options.suppress_messages();
    while (const auto option = options.next()) {
        if (const auto early_status = apply_option(*option, session, settings))
            return *early_status;
    }
    // Worked out after the loop, so that the order of -q, -s and -S relative to each other's
    // effect on printing does not matter, only the last of -s and -S. Either strict mode or -q
    // silences the errors.
    session.flags.print_errors = !session.flags.strict && !settings.quiet;

    const std::vector<std::string> words(options.operands().begin(), options.operands().end());
    // Without operands no tool is built: the usage text is printed and the status is still
    // success. Bad usage prints the same text but keeps its own status.
    const auto result = words.empty() ? status::success : tool(session, settings).run(words);
    if (words.empty() || result == status::bad_usage)
        print_usage(settings.program);
    return result;
}

} // namespace
} // namespace vx::uci

int main(int argc, char** argv) {
    return std::to_underlying(vx::uci::run(argc, argv));
}
