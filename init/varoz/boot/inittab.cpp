/*
 * Turns the parsed inittab into queued scripts and supervised processes. load() sorts the entries:
 * sysinit and shutdown lines wait for queue_scripts(), and the others become workers that
 * start_workers() launches by action. A worker forks, takes its terminal and executes its command;
 * its exit arms a timer that starts it again. The console chosen for an "askconsole" worker is
 * remembered in console_, so "askfirst" has to be started after it to skip that terminal.
 */
#include "init/varoz/boot/inittab.h"

#include "core/files.h"
#include "init/common/machine.h"
#include "init/common/process.h"
#include "init/varoz/log.h"

#include <csignal>
#include <sys/ioctl.h>

namespace vx::init {
namespace {

constexpr const char* inittab_path = "/etc/inittab";
constexpr auto respawn_delay = 500ms;

// Empty when the kernel does not tell.
std::string find_console() {
    // A single console= argument settles the matter. With none or several, the kernel's list of
    // active consoles decides, and its first name is taken: "tty0 ttyS0" gives "tty0".
    if (kernel_arguments("console").size() == 1)
        return first_kernel_console().value_or("");
    if (!path_exists("/dev/console"))
        return "";
    const std::string active = read_file("/sys/class/tty/console/active").value_or("");
    const auto names = split_words(active, " ,\n");
    return names.empty() ? "" : std::string{names.front()};
}

} // namespace

std::optional<std::string> first_kernel_console() {
    const auto consoles = kernel_arguments("console");
    if (consoles.empty())
        return std::nullopt;
    return std::string{split_once(consoles.front(), ',').head};
}

void inittab::load() {
    const auto text = read_file(inittab_path);
    if (!text) {
        ulog(LOG_ERR, "Failed to open %s: %m\n", inittab_path);
        return;
    }
    // Workers are built in place in a std::list because their callbacks are bound to their
    // address, which must not change.
    for (inittab_entry& entry : parse_inittab(*text)) {
        if (entry.action == inittab_action::sysinit || entry.action == inittab_action::shutdown)
            script_entries_.push_back(std::move(entry));
        else
            workers_.emplace_back(std::move(entry));
    }
}

bool inittab::queue_scripts(inittab_action action, script_queue& queue) const {
    bool found = false;
    for (const inittab_entry& entry : script_entries_) {
        if (entry.action != action)
            continue;
        if (entry.command.size() < 3) {
            ulog(LOG_ERR, "valid format is rcS <S|K> <param>\n");
            continue;
        }
        found = true;

        // The command "/etc/init.d/rcS S boot" queues every match of /etc/rc.d/S* with the
        // parameter "boot"; its first word is not used.
        const std::string pattern = concat("/etc/rc.d/", entry.command[1], "*");
        const auto scripts = glob_paths(pattern);
        if (scripts.empty())
            ulog(debug(2), "glob failed on %s\n", pattern.c_str());
        for (const std::string& script : scripts)
            queue.add(script, entry.command[2]);
    }
    return found;
}

void inittab::start_workers(inittab_action action) {
    for (worker& candidate : workers_) {
        if (candidate.entry.action != action)
            continue;
        if (action == inittab_action::askfirst)
            ask_first(candidate);
        else if (action == inittab_action::askconsole || action == inittab_action::askconsolelate)
            ask_on_console(candidate);
        else
            candidate.start();
    }
}

void inittab::ask_first(worker& login) const {
    const std::string& tty = login.entry.tty;
    // While no console has been taken, console_ is empty and equals no name, not even an empty
    // one.
    if (!path_exists(device_path(tty)) || tty == console_)
        ulog(debug(4), "Skipping %s\n", tty.c_str());
    else
        login.start();
}

void inittab::ask_on_console(worker& login) {
    const std::string tty = find_console();
    if (!path_exists(device_path(tty))) {
        ulog(debug(4), "skipping %s\n", tty.c_str());
        return;
    }
    // The entry needs the name too: run() opens that terminal, and on_exit() checks that it still
    // exists.
    console_ = login.entry.tty = tty;
    login.start();
}

// Except for the two respawn actions, the command is handed to askfirst, which waits for Enter and
// then executes it in the same process.
inittab::worker::worker(inittab_entry line) : entry{std::move(line)} {
    if (entry.action != inittab_action::respawn && entry.action != inittab_action::respawnlate)
        entry.command.insert(entry.command.begin(), "/sbin/askfirst");
}

inittab::worker::~worker() {
    if (process_.pending())
        kill(process_.pid, SIGKILL);
}

void inittab::worker::start() {
    // Also the timer's callback, so a worker that is already running must not be forked twice.
    if (process_.pending())
        return;
    const auto pid = fork_child(bind<&worker::run>(this));
    // A failed fork is tried again after the same delay as an exit.
    if (!pid) {
        uloop_timeout_set(respawn_timer_, respawn_delay);
        return;
    }
    ulog(debug(4), "Launched new %s action, pid=%d\n", name_of(entry.action), *pid);
    uloop_process_add(process_, *pid);
}

int inittab::worker::run() const {
    constexpr int exec_failed = 255;
    constexpr int even_if_taken = 1;

    // Only a session leader can acquire a controlling terminal, so setsid() comes first. The
    // terminal must be standard input before the two calls that follow can act on it.
    const pid_t session = setsid();
    redirect_streams(device_path(entry.tty));
    ioctl(STDIN_FILENO, TIOCSCTTY, even_if_taken);
    tcsetpgrp(STDIN_FILENO, session);

    // Reached further only if the execution failed; the result goes into errno for the %m below.
    errno = exec_command(entry.command);
    ulog(LOG_ERR, "Failed to execute %s: %m\n", entry.command.empty() ? "" : entry.command.front().c_str());
    return exec_failed;
}

void inittab::worker::on_exit(int wait_status) {
    ulog(debug(4), "pid:%d, exitcode:%d\n", process_.pid, wait_status);
    // A terminal that has been unplugged ends the respawning. The delay keeps a command that fails
    // at once from being forked in a tight loop.
    if (path_exists(device_path(entry.tty)))
        uloop_timeout_set(respawn_timer_, respawn_delay);
    else
        ulog(debug(4), "Skipping respawn: device '%s' does not exist anymore\n", entry.tty.c_str());
}

} // namespace vx::init
