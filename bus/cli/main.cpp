// ubus, the message bus on the command line.
#include "bus/cli/commands.h"
#include "core/options.h"

#include <cstdio>

namespace vx::ubus_cli {
namespace {

constexpr int exit_bad_command = 254;

struct command {
    std::string_view name;
    int (*run)(const invocation&);
    size_t min_arguments;
    size_t max_arguments;
};

constexpr command commands[] = {
    {"list", list, 0, 1},
    {"call", call, 2, 3},
    {"listen", listen, 0, SIZE_MAX},
    {"subscribe", subscribe, 0, SIZE_MAX},
    {"send", send, 1, 2},
    {"wait_for", wait_for, 1, SIZE_MAX},
    {"monitor", monitor, 0, 0},
};

int usage(const char* program, int exit_status) {
    std::fprintf(stderr,
                 "Usage: %s [<options>] <command> [arguments...]\n"
                 "Options:\n"
                 " -s <socket>:\t\tSet the unix domain socket to connect to\n"
                 " -t <timeout>:\t\tSet the timeout (in seconds) for a command to complete\n"
                 " -S:\t\t\tUse simplified output (for scripts)\n"
                 " -v:\t\t\tMore verbose output\n"
                 " -m <type>:\t\t(for monitor): include a specific message type\n"
                 "\t\t\t(can be used more than once)\n"
                 " -M <r|t>\t\t(for monitor): only capture received or transmitted traffic\n"
                 "\n"
                 "Commands:\n"
                 " - list [<path>]\t\t\tList objects\n"
                 " - call <path> <method> [<message>]\tCall an object method\n"
                 " - subscribe <path> [<path>...]\tSubscribe to object(s) notifications\n"
                 " - listen [<path>...]\t\t\tListen for events\n"
                 " - send <type> [<message>]\t\tSend an event\n"
                 " - wait_for <object> [<object>...]\tWait for multiple objects to appear on ubus\n"
                 " - monitor\t\t\t\tMonitor ubus traffic\n"
                 "\n",
                 program);
    return exit_status;
}

bool apply_option(const scanned_option& option, settings& chosen) {
    switch (option.key) {
    case 's':
        chosen.socket = option.argument;
        return true;
    case 't':
        chosen.timeout = std::optional<std::chrono::seconds>{parse_number<uint32_t>(option.argument)};
        return chosen.timeout.has_value();
    case 'S':
        chosen.simple = true;
        return true;
    case 'v':
        chosen.verbose = true;
        return true;
    case 'm':
        return chosen.shown_traffic.include_type(option.argument);
    case 'M':
        return chosen.shown_traffic.choose_direction(option.argument);
    default:
        return false;
    }
}

int run(int argc, char** argv) {
    settings chosen{};
    option_scanner options{argc, argv, "m:M:vs:t:S"};
    options.allow_options_after_operands();
    while (const auto option = options.next()) {
        if (!apply_option(*option, chosen))
            return usage(argv[0], EXIT_FAILURE);
    }
    if (options.operands().empty())
        return usage(argv[0], EXIT_FAILURE);

    // Not ubus_connect_ctx: the event loop would catch the signals that should interrupt a call.
    ubus_connection bus;
    if (ubus_reconnect(bus, chosen.socket) != UBUS_STATUS_OK) {
        if (!chosen.simple)
            std::fputs("Failed to connect to ubus\n", stderr);
        return exit_failed;
    }

    const auto arguments = options.operands().subspan(1);
    const command* found = std::ranges::find(commands, options.operands()[0], &command::name);
    if (found == std::end(commands) || arguments.size() < found->min_arguments ||
        arguments.size() > found->max_arguments)
        return usage(argv[0], exit_bad_command);
    return found->run({chosen, bus, arguments});
}

} // namespace
} // namespace vx::ubus_cli

int main(int argc, char** argv) {
    return vx::ubus_cli::run(argc, argv);
}
