#include "init/varoz/boot/halt.h"

#include "core/files.h"
#include "init/common/machine.h"
#include "init/varoz/log.h"

#include <csignal>
#include <cstdlib>

namespace vx::init {
namespace {

void signal_everyone(int signo, watchdog& dog) {
    kill(-1, signo);
    sync();
    dog.sleep_for(1s);
}

// The heap may be what is broken, so this goes around ulog.
void on_crash(int) {
    const unique_fd kernel_log{open("/dev/kmsg", O_WRONLY | O_CLOEXEC)};
    for (const std::string_view line : {"<3>varoz: Rebooting as varoz has crashed\n", "<6>varoz: reboot\n"})
        write_all(kernel_log ? kernel_log.get() : STDERR_FILENO, line);
    emergency_reboot();
}

} // namespace

void halt_machine(shutdown_event event, watchdog& dog) {
    std::signal(SIGCHLD, SIG_IGN);
    ulog(LOG_INFO, "- SIGTERM processes -\n");
    signal_everyone(SIGTERM, dog);
    ulog(LOG_INFO, "- SIGKILL processes -\n");
    signal_everyone(SIGKILL, dog);

    ulog(LOG_INFO, event == shutdown_event::power_off ? "- power down -\n" : "- reboot -\n");
    dog.sleep_for(1s); // for the console to show it

    // Where the machine cannot be switched off, the kernel ends the caller instead; that must not be PID 1.
    if (in_container() || fork() <= 0) {
        reboot(static_cast<int>(event));
        _exit(EXIT_SUCCESS);
    }
    sleep_forever();
}

void install_crash_handler() {
    // The fault may be an overflow of the ordinary stack.
    static char spare_stack[32 * 1024];
    const stack_t stack{.ss_sp = spare_stack, .ss_size = sizeof spare_stack};
    sigaltstack(&stack, nullptr);

    struct sigaction action{};
    action.sa_handler = on_crash;
    action.sa_flags = SA_ONSTACK;
    sigfillset(&action.sa_mask);
    for (const int signo : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE})
        sigaction(signo, &action, nullptr);
}

} // namespace vx::init
