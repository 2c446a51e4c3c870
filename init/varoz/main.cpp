// varoz: PID 1 of the running system. With another PID it only serves its bus objects, and with -h it only runs hotplug
// rules.

#include "core/options.h"
#include "core/uloop.h"
#include "init/varoz/boot/sequence.h"
#include "init/varoz/bus_link.h"
#include "init/varoz/debug_ring.h"
#include "init/varoz/hotplug/engine.h"
#include "init/varoz/hotplug/objects.h"
#include "init/varoz/log.h"
#include "init/varoz/service/objects.h"
#include "init/varoz/syslog_sender.h"
#include "init/varoz/system/object.h"

#include <cstdio>
#include <cstdlib>

namespace vx::init {
namespace {

// What the command line chose. Without hotplug_rules the process becomes a manager; with them it
// only runs the hotplug engine.
struct settings {
    std::string socket_path;
    std::optional<std::string> hotplug_rules;
    int log_channels = ulog_kernel;
};

// Owns all parts and wires them together. Members are built in the order of their declaration, and
// that order matters: system_ calls machine(), which reads is_pid_1_, and boot_ takes references
// to parts declared above it.
class manager {
public:
    explicit manager(const settings& chosen)
        : bus_{chosen.socket_path, bind<&manager::publish>(this)},
          boot_{dog_, hotplug_, services_.services(), bus_, chosen.log_channels} {
        hotplug_.on_event = bind<&hotplug_objects::notify>(&hotplug_objects_);
    }

    // As PID 1 the loop is entered again whenever it ends, because the kernel panics when PID 1
    // exits. Any other process connects to the bus itself, without a boot sequence, and returns
    // when the loop ends.
    void run() {
        if (!is_pid_1_) {
            bus_.start_connecting();
            uloop_run();
            return;
        }
        boot_.start();
        for (;;)
            uloop_run();
    }

private:
    // The boot sequence hears of the connection last, when the objects have been handed to the
    // bus.
    void publish(ubus_connection& bus) {
        ring_.attach(bus);
        hotplug_objects_.publish(bus);
        services_.publish(bus);
        system_.publish(bus);
        boot_.on_bus_connected();
    }

    // Runs while boot_ is not yet constructed. That works because the lambda and the delegate only
    // store the pointer and reach boot_ when they are called later. Without PID 1 the system
    // object gets no control over the machine.
    std::optional<machine_control> machine() {
        if (!is_pid_1_)
            return std::nullopt;
        return machine_control{[this] { boot_.request_shutdown(shutdown_event::reboot); },
                               bind<&manager::stop_everything>(this)};
    }

    // The returned time comes from the services alone; the boot workers are killed without adding
    // to it.
    seconds stop_everything() {
        const seconds allowance = services_.remove_all();
        boot_.kill_workers();
        return allowance;
    }

    bool is_pid_1_ = getpid() == 1;
    syslog_sender syslog_;
    debug_ring ring_;
    watchdog dog_;
    bus_link bus_;
    hotplug_engine hotplug_;
    hotplug_objects hotplug_objects_;
    service_objects services_;
    system_object system_{dog_, machine()};
    boot_sequence boot_;
};

// An unknown option yields nullopt, which main() answers with the usage text. A debug level that
// is not a number counts as 0.
std::optional<settings> parse_command_line(int argc, char** argv) {
    settings chosen;
    option_scanner options{argc, argv, "d:s:h:S"};
    while (const auto option = options.next()) {
        switch (option->key) {
        case 's':
            chosen.socket_path = option->argument;
            break;
        case 'h':
            chosen.hotplug_rules = option->argument;
            break;
        case 'd':
            debug_level = parse_number<unsigned>(option->argument).value_or(0);
            break;
        case 'S':
            chosen.log_channels = ulog_stderr;
            break;
        default:
            return std::nullopt;
        }
    }
    return chosen;
}

int usage(const char* program) {
    std::fprintf(stderr,
                 "Usage: %s [options]\n"
                 "Options:\n"
                 "\t-s <path>\tPath to ubus socket\n"
                 "\t-h <path>\trun as hotplug daemon\n"
                 "\t-d <level>\tEnable debug messages\n"
                 "\t-S\t\tPrint messages to stdout\n"
                 "\n",
                 program);
    return EXIT_FAILURE;
}

int run_hotplug_daemon(const std::string& rules) {
    hotplug_engine hotplug;
    if (!hotplug.start(rules))
        return EXIT_FAILURE;
    uloop_run();
    return EXIT_SUCCESS;
}

} // namespace
} // namespace vx::init

int main(int argc, char** argv) {
    using namespace vx;
    using namespace vx::init;

    // Read before the command line, so that -d overrides it, and removed so that child processes
    // do not inherit it.
    if (const char* level = getenv("DBGLVL")) {
        debug_level = parse_number<unsigned>(level).value_or(0);
        unsetenv("DBGLVL");
    }
    const auto chosen = parse_command_line(argc, argv);
    if (!chosen)
        return usage(argv[0]);
    log_to(chosen->log_channels);

    // Declared before any user of the loop, so it is destroyed after the manager or the engine.
    const uloop_scope loop;
    if (chosen->hotplug_rules)
        return run_hotplug_daemon(*chosen->hotplug_rules);

    setsid();
    manager{*chosen}.run();
    return EXIT_SUCCESS;
}
