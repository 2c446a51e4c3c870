// zuvidi, the network interface manager. docs/network.md describes it.
#include "core/options.h"
#include "core/spawn.h"
#include "netmgr/daemon.h"

#include <cstring>

using namespace vx;
using namespace vx::netmgr;

namespace {

void print_usage(const char* program) {
    const daemon_settings defaults;
    fprintf(stderr,
            "Usage: %s [options]\n"
            "Options:\n"
            " -d <mask>:\t\tMask for debug messages\n"
            " -s <path>:\t\tPath to the ubus socket\n"
            " -p <path>:\t\tPath to zuvidi addons (default: %s)\n"
            " -c <path>:\t\tPath to UCI configuration\n"
            " -h <path>:\t\tPath to the hotplug script\n"
            "\t\t\t(default: %s)\n"
            " -r <path>:\t\tPath to resolv.conf\n"
            " -l <level>:\t\tLog output level (default: %u)\n"
            " -S:\t\t\tUse stderr instead of syslog for log messages\n"
            "\n",
            program, defaults.main_directory.c_str(), defaults.hotplug_command.c_str(), defaults.log.level);
}

std::optional<daemon_settings> read_command_line(int argc, char** argv) {
    daemon_settings settings;
    option_scanner options{argc, argv, "d:s:p:c:h:r:l:S"};
    while (const auto option = options.next()) {
        const std::string_view argument = option->argument;
        switch (option->key) {
        case 'd':
            settings.log.debug_mask = parse_number<unsigned>(argument, any_base).value_or(0);
            break;
        case 's':
            settings.bus_socket = argument;
            break;
        case 'p':
            settings.main_directory = argument;
            break;
        case 'c':
            settings.config_directory = argument;
            break;
        case 'h':
            settings.hotplug_command = argument;
            break;
        case 'r':
            settings.resolver_file = argument;
            break;
        case 'l':
            settings.log.level = std::min<unsigned>(parse_number<unsigned>(argument).value_or(0), L_DEBUG);
            break;
        case 'S':
            settings.log.use_stderr = true;
            break;
        default:
            return std::nullopt;
        }
    }
    return settings;
}

network_daemon::outcome serve(const daemon_settings& settings) {
    const uloop_scope loop;
    network_daemon manager{settings};
    return manager.run();
}

} // namespace

int main(int argc, char** argv) {
    const auto settings = read_command_line(argc, argv);
    if (!settings) {
        print_usage(argv[0]);
        return EXIT_FAILURE;
    }

    const network_daemon::outcome outcome = serve(*settings);
    if (outcome == network_daemon::outcome::start_anew)
        fprintf(stderr, "Failed to restart: %s\n", strerror(exec_command({argv, argv + argc})));
    return outcome == network_daemon::outcome::ended ? EXIT_SUCCESS : EXIT_FAILURE;
}
