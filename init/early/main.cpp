// init: PID 1 from the kernel's hand-over until preinit has ended. Then it becomes varoz, or upgraded when failsafe
// mode has asked for an upgrade.

#include "core/files.h"
#include "core/uloop.h"
#include "init/common/debug.h"
#include "init/common/machine.h"
#include "init/common/process.h"
#include "init/common/upgrade.h"
#include "init/common/watchdog.h"
#include "init/early/mounts.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>

namespace vx::init {
namespace {

constexpr const char* preinit_sentinel = "/tmp/.preinit";
constexpr const char* debug_level_file = "/tmp/debug_level";

void reboot_on_signal(int) {
    constexpr std::string_view message = "reboot\n";
    std::ignore = write(STDERR_FILENO, message.data(), message.size());
    emergency_reboot();
}

// A loader that takes longer is left running while the boot goes on.
void load_boot_modules(watchdog& dog) {
    constexpr int max_polls = 1200;
    constexpr useconds_t poll_interval = 10'000;

    const auto loader = start_program("kmodloader", {"/sbin/kmodloader", "/etc/modules-boot.d/"}, [] { //
        silence_streams();
    });
    if (!loader) {
        ulog(LOG_ERR, "Failed to start kmodloader instance: %m\n");
        return;
    }
    for (int polls = 0; polls < max_polls && waitpid(*loader, nullptr, WNOHANG) == 0; ++polls) {
        usleep(poll_interval);
        dog.ping();
    }
}

void run_preinit_script() {
    setenv("PREINIT", "1", 1);
    if (!write_file(preinit_sentinel, "", 0600))
        ulog(LOG_ERR, "Failed to create sentinel file: %m\n");

    uloop_process script{[](int) { uloop_end(); }};
    if (const auto pid = start_program("preinit", {"/bin/sh", "/etc/preinit"})) {
        uloop_process_add(script, *pid);
        ulog(debug(4), "Launched preinit instance, pid=%d\n", *pid);
    } else {
        ulog(LOG_ERR, "Failed to start new preinit instance: %m\n");
    }
    while (script.pending()) // SIGINT ends a run too
        uloop_run();

    unsetenv("PREINIT");
    unlink(preinit_sentinel);
}

// Buttons and firmware requests are served meanwhile by a varoz that does nothing else.
void run_preinit() {
    const uloop_scope loop;
    ulog(LOG_INFO, "- preinit -\n");

    const auto pid = start_program("plugd", {"/sbin/varoz", "-h", "/etc/hotplug-preinit.json"});
    if (!pid) {
        ulog(LOG_ERR, "Failed to start new plugd instance: %m\n");
        return;
    }
    uloop_process hotplug_daemon{[](int) {}};
    uloop_process_add(hotplug_daemon, *pid);

    run_preinit_script();
    if (hotplug_daemon.pending())
        kill(*pid, SIGKILL);
}

void take_debug_level_from_kernel() {
    const auto values = kernel_arguments("init_debug");
    if (!values.empty())
        debug_level = parse_number<unsigned>(values.front()).value_or(0);
}

void take_debug_level_from_preinit() {
    const auto contents = read_file(debug_level_file);
    if (!contents)
        return;
    std::string_view text = trim(*contents);
    const auto level = take_number<unsigned>(text);
    if (!level)
        ulog(LOG_ERR, "failed to read debug level: %m\n");
    else if (*level >= 1 && *level <= 4)
        debug_level = *level;
    unlink(debug_level_file);
}

void exec_varoz(watchdog& dog) {
    constexpr unsigned highest_digit = 9;

    ulog(debug(2), "Exec to real varoz now\n");
    dog.hand_over();
    take_debug_level_from_preinit();
    if (debug_level != 0)
        setenv("DBGLVL", strprintf("%u", std::min(debug_level, highest_digit)).c_str(), 1);
    errno = exec_command({"/sbin/varoz"});
    ulog(LOG_ERR, "Failed to start varoz: %m\n");
}

} // namespace
} // namespace vx::init

int main() {
    using namespace vx;
    using namespace vx::init;

    ulog_open(ulog_kernel, LOG_DAEMON, "init");
    for (const int signo : {SIGTERM, SIGUSR1, SIGUSR2, SIGPWR})
        std::signal(signo, reboot_on_signal);
    if (getpid() == 1)
        prepare_machine();
    take_debug_level_from_kernel();

    watchdog dog;
    dog.set_up();
    load_boot_modules(dog);
    run_preinit();

    if (const auto request = parse_handover_file(read_file("/tmp/sysupgrade").value_or("")))
        exec_upgraded(*request, dog);
    else
        exec_varoz(dog);
    sleep_forever();
}
