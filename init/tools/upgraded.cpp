// upgraded IMAGE COMMAND: PID 1 of an upgrade's last stage. It feeds the watchdog while the stage's script writes the
// image, and then restarts the machine, whatever the result: also when it cannot return to the real root or is
// given the wrong arguments.

#include "core/files.h"
#include "core/spawn.h"
#include "core/uloop.h"
#include "init/common/debug.h"
#include "init/common/machine.h"
#include "init/common/watchdog.h"

#include <cstdio>
#include <cstdlib>
#include <sys/reboot.h>
#include <sys/wait.h>

namespace vx::init {
namespace {

// This program was loaded under another root, with the working directory left in the real one.
bool return_to_real_root() {
    const auto root = open_file(".", O_DIRECTORY | O_PATH);
    if (!root)
        std::perror("unable to open prefix directory");
    else if (chroot(".") < 0)
        std::perror("failed to chroot");
    else if (fchdir(root->get()) < 0)
        std::perror("failed to chdir to prefix directory");
    else
        return true;
    return false;
}

// The services that varoz has stopped. The second stage must not take them for processes that refuse to end.
void reap_inherited_children() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

void run_stage2(const char* image, const char* command) {
    const auto pid = fork_child([&] {
        exec_command({"/lib/upgrade/stage2", image, command});
        std::fputs("Failed to exec sysupgrade\n", stderr);
        return EXIT_FAILURE;
    });
    if (!pid) {
        std::fputs("Failed to fork sysupgrade\n", stderr);
        return;
    }

    uloop_process stage2{[](int wait_status) {
        if (wait_status != 0)
            std::fprintf(stderr, "sysupgrade aborted with return code: %d\n", exit_code(wait_status));
        uloop_end();
    }};
    uloop_process_add(stage2, *pid);
    while (stage2.pending()) // a signal must not restart the machine in the middle of a write
        uloop_run();
}

// Feeds the watchdog while the second stage runs.
void upgrade(const char* image, const char* command) {
    ulog_open(ulog_kernel, LOG_DAEMON, "upgraded");
    debug_level = 2; // shows the watchdog's hand-over
    const uloop_scope loop;
    watchdog dog;
    dog.set_up();
    reap_inherited_children();
    run_stage2(image, command);
}

} // namespace
} // namespace vx::init

int main(int argc, char** argv) {
    using namespace vx;
    using namespace vx::init;

    if (getpid() != 1) {
        std::fputs("this tool needs to run as pid 1\n", stderr);
        return EXIT_FAILURE;
    }
    // PID 1 must not exit, which would panic the kernel: whatever fails, the machine restarts.
    if (return_to_real_root()) {
        if (argc == 3)
            upgrade(argv[1], argv[2]);
        else
            std::fputs("sysupgrade stage 2 failed, invalid command line\n", stderr);
    }

    reboot(RB_AUTOBOOT);
    sleep_forever();
}
