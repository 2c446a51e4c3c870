// dorozo, the IPv6 router-advertisement and DHCPv6 server. docs/ipv6-server.md describes its configuration.
#include "core/files.h"
#include "core/options.h"
#include "core/ulog.h"
#include "ipv6server/daemon.h"

#include <cstdio>
#include <unistd.h>

using namespace vx;
using namespace vx::dorozo;

namespace {

void print_usage(const char* program, int level) {
    fprintf(stderr,
            "== %s Usage ==\nFeatures: ra ndp dhcpv6 no-dhcpv4 ubus\n\n"
            "\t-c <dir>\tRead UCI configuration files from <dir>\n"
            "\t-l <int>\tSpecify log level 0..7 (default %d)\n"
            "\t-f\t\tLog to stderr instead of syslog\n"
            "\t-u\t\tDisable ubus support\n"
            "\t-h\t\tPrint this help text and exit\n",
            program, level);
}

} // namespace

int main(int argc, char** argv) {
    dorozo_config config;
    option_scanner options{argc, argv, "c:l:fuh"};
    while (const auto option = options.next()) {
        const std::string_view argument = option->argument;
        switch (option->key) {
        case 'c': {
            const auto path = real_path(option->argument);
            if (!path || !is_directory(*path)) {
                fprintf(stderr, "%s is not a directory, ignoring\n", option->argument.c_str());
            } else {
                config.uci_dir = *path;
                fprintf(stderr, "Configuration will be read from %s\n", config.uci_dir.c_str());
            }
            break;
        }
        case 'l':
            config.log_level = parse_number<int>(argument).value_or(0) & 7;
            config.log_level_from_command_line = true;
            fprintf(stderr, "Log level set to %d\n", config.log_level);
            break;
        case 'f':
            config.use_syslog = false;
            fprintf(stderr, "Logging to stderr\n");
            break;
        case 'u':
            config.enable_ubus = false;
            fprintf(stderr, "Ubus support disabled\n");
            break;
        case 'h':
            print_usage(argv[0], config.log_level);
            return 0;
        default:
            print_usage(argv[0], config.log_level);
            return 1;
        }
    }

    ulog_open(config.use_syslog ? ulog_syslog | ulog_pid | ulog_stderr : ulog_stderr, LOG_DAEMON, "dorozo");
    ulog_threshold(config.log_level);
    if (getuid() != 0) {
        ulog(LOG_ERR, "Must be run as root!\n");
        return 2;
    }

    const uloop_scope loop;
    dorozo_daemon daemon{std::move(config)};
    if (const auto failure = daemon.start())
        return *failure;
    uloop_run();
    return 0;
}
