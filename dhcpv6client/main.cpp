// rudir6u: the DHCPv6 client. One process serves one device; see docs/dhcpv6-client.md.
#include "core/files.h"
#include "core/ulog.h"
#include "dhcpv6client/daemon.h"

#include <cstring>
#include <unistd.h>

// Parses the command line, opens the log, detaches if asked, and runs one client_daemon to its
// end; failures before that exit with 3 for detaching, 1 for the bus and 4 for the rest of the
// start.
int main(int argc, char** argv) {
    using namespace vx;
    using namespace vx::dhcpv6c;

    auto settings = parse_command_line(argc, argv);
    if (!settings)
        return settings.error();

    ulog_open(ulog_syslog | (settings->log_to_stderr ? ulog_stderr : 0), LOG_DAEMON, "rudir6u");
    ulog_threshold(settings->verbosity > 0 ? LOG_DEBUG : LOG_WARNING);

    // Detaching comes before the loop and the sockets are created. The pid is written afterwards
    // because daemon() forks, so the process that goes on has a new one.
    if (settings->daemonize) {
        if (daemon(0, 0) != 0) {
            ulog(LOG_ERR, "Failed to daemonize: %s\n", std::strerror(errno));
            return 3;
        }
        (void)write_file(settings->pid_file, strprintf("%i\n", getpid()));
    }

    const uloop_scope loop;
    client_daemon client{std::move(*settings)};
    if (auto started = client.start(); !started) {
        const bool bus_failed = started.error().starts_with("ubus error");
        ulog(LOG_ERR, bus_failed ? "%s\n" : "failed to initialize: %s\n", started.error().c_str());
        return bus_failed ? 1 : 4;
    }
    return client.run();
}
