/*
 * Drives boot and shutdown as a state machine pushed along by callbacks. start installs the signal
 * handlers and enters the first state; from there advance_from moves one state on if the expected
 * state is still the current one, and enter does the new state's work. The end of the coldplug,
 * the bus connection and the emptying of the script queue give the pushes. A shutdown request
 * jumps ahead from any earlier state, and scripts_, which boot and shutdown share, must then run
 * empty before the halt.
 */
#include "init/varoz/boot/sequence.h"

#include "core/files.h"
#include "init/common/process.h"
#include "init/varoz/log.h"

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>

namespace vx::init {
namespace {

constexpr const char* bus_user = "ubus";

// Returns whether the bus daemon has a user to run as.
bool prepare_bus_user() {
    const passwd* user = getpwnam(bus_user);
    if (!user) {
        ulog(LOG_INFO, "- ubus (running as root!) -\n");
        return false;
    }
    ulog(LOG_INFO, "- ubus -\n");
    // The result is not looked at because the directory may exist already; the chown below applies
    // in both cases.
    mkdir(user->pw_dir, 0755);
    if (chown(user->pw_dir, user->pw_uid, user->pw_gid) < 0)
        ulog(LOG_INFO, "- ubus - failed to chown(%s)\n", user->pw_dir);
    return true;
}

blob_buf bus_service_definition(bool has_user) {
    blob_buf definition;
    blobmsg_add_string(definition, "name", "ubus");
    {
        // Both tables stay open for as long as these two objects live, so the inner block has to
        // end before the definition is returned.
        const auto instances = blobmsg_table(definition, "instances");
        const auto instance = blobmsg_table(definition, "instance1");
        blobmsg_add_strings(definition, "command", std::array{"/sbin/ravad"});
        blobmsg_add_strings(definition, "respawn", std::array{"3600", "1", "0"});
        if (has_user) {
            blobmsg_add_string(definition, "user", bus_user);
            blobmsg_add_string(definition, "group", bus_user);
        }
    }
    return definition;
}

void attach_shutdown_console() {
    // Tries the kernel's first console, then tty0, then console, and stops at the first that
    // opens. Without a kernel console the first name is empty and is skipped.
    for (const std::string& tty : command_line{first_kernel_console().value_or(""), "tty0", "console"}) {
        // O_NONBLOCK keeps the open from waiting for carrier on a serial line, and O_NOCTTY keeps
        // the trial from gaining a controlling terminal.
        if (!tty.empty() && open_file(device_path(tty), O_RDONLY | O_NOCTTY | O_NONBLOCK)) {
            attach_console(device_path(tty));
            return;
        }
    }
}

} // namespace

boot_sequence::boot_sequence(watchdog& dog, hotplug_engine& hotplug, service_registry& services, bus_link& bus,
                             int early_log)
    : dog_{dog}, hotplug_{hotplug}, services_{services}, bus_{bus}, early_log_{early_log} {
    // Both hooks are set here because enter_early starts the hotplug engine later, and its first
    // event may already need them.
    hotplug_.on_command = bind<&coldplug::note_activity>(&coldplug_);
    hotplug_.on_console = bind<&boot_sequence::start_consoles>(this);
}

void boot_sequence::start() {
    install_crash_handler();
    // The handlers come first, so that a Ctrl-Alt-Del delivered as SIGINT already finds one.
    watch_signals();
    reboot(RB_DISABLE_CAD); // Ctrl-Alt-Del becomes SIGINT
    advance_from(state::none);
}

void boot_sequence::request_shutdown(shutdown_event event) {
    // Relies on the order of the enum: shutdown and halt come last, so a second request returns
    // here and event_ keeps the first one's value.
    if (state_ >= state::shutdown)
        return;
    ulog(debug(2), "Shutting down system with event %x\n", static_cast<unsigned>(event));
    event_ = event;
    enter(state::shutdown);
}

void boot_sequence::advance_from(state expected) {
    // The enum's order is the boot order. The bus connecting in ubus (2) leads to init (3), but a
    // reconnection in running (4) doesn't match and changes nothing.
    if (state_ == expected)
        enter(static_cast<state>(std::to_underlying(state_) + 1));
}

void boot_sequence::enter(state next) {
    ulog(debug(4), "Change state %d -> %d\n", std::to_underlying(state_), std::to_underlying(next));
    // Set before the work of the state begins, since that work may itself call on_scripts_done,
    // which looks at state_.
    state_ = next;
    switch (state_) {
    case state::early:
        return enter_early();
    case state::ubus:
        return enter_ubus();
    case state::init:
        return enter_init();
    case state::running:
        return enter_running();
    case state::shutdown:
        return enter_shutdown();
    case state::halt:
        halt_machine(event_, dog_);
    default:
        ulog(LOG_ERR, "Unhandled state %d\n", std::to_underlying(state_));
    }
}

void boot_sequence::enter_early() {
    ulog(LOG_INFO, "- early -\n");
    dog_.set_up();
    // PID 1 must not exit, which would panic the kernel. Without events /dev has only the nodes made here.
    if (!hotplug_.start("/etc/hotplug.json"))
        ulog(LOG_ERR, "Going on without device events\n");
    coldplug_.start();
}

void boot_sequence::enter_ubus() {
    dog_.set_up(); // its driver may have come with the coldplug
    if (!attach_console("/dev/console"))
        ulog(LOG_ERR, "failed to set stdio: %m\n");
    if (chdir("/") < 0)
        ulog(LOG_ERR, "failed to change dir to /: %m\n");

    const blob_buf definition = bus_service_definition(prepare_bus_user());
    // This only arms a timer, so the first attempt is made from the event loop, after the service
    // has been defined below.
    bus_.start_connecting();
    services_.define(definition.head(), update_mode::replace);
}

void boot_sequence::enter_init() {
    ulog(LOG_INFO, "- init -\n");
    // Must come before the workers and scripts are asked for, as they are taken from the loaded
    // entries.
    inittab_.load();
    for (const auto action : {inittab_action::respawn, inittab_action::askconsole, inittab_action::askfirst})
        inittab_.start_workers(action);
    const bool has_sysinit = inittab_.queue_scripts(inittab_action::sysinit, scripts_);
    if (has_sysinit)
        on_scripts_done();
    log_to(ulog_syslog);
}

void boot_sequence::enter_running() {
    ulog(LOG_INFO, "- init complete -\n");
    inittab_.start_workers(inittab_action::respawnlate);
    inittab_.start_workers(inittab_action::askconsolelate);
}

void boot_sequence::enter_shutdown() {
    attach_shutdown_console();
    // Undoes the switch to syslog that enter_init made, for the rest of the system's life.
    log_to(early_log_);
    ulog(LOG_INFO, "- shutdown -\n");
    inittab_.queue_scripts(inittab_action::shutdown, scripts_);
    sync();
    // Needed for the case of no shutdown scripts, where no script's end would lead on to the halt.
    // With scripts queued the queue is not idle, and this does nothing.
    on_scripts_done();
}

void boot_sequence::on_scripts_done() {
    // The queue serves two states, and its end means a different step in each: from init to
    // running, from shutdown to halt. In any other state an idle queue moves nothing.
    if (scripts_.idle() && (state_ == state::init || state_ == state::shutdown))
        advance_from(state_);
}

void boot_sequence::watch_signals() {
    // A list keeps its elements in place as it grows, which matters because uloop is handed a
    // reference to each one.
    for (const int signo : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGPWR, SIGHUP})
        uloop_signal_add(signals_.emplace_back([this, signo] { on_signal(signo); }), signo);
}

void boot_sequence::on_signal(int signo) {
    if (signo == SIGHUP) {
        ulog(LOG_ERR, "Got unexpected signal %d\n", signo);
        return;
    }
    // SIGTERM and SIGINT ask for a reboot; SIGUSR1, SIGUSR2 and SIGPWR, the others that get this
    // far, ask for a power-off.
    const bool restart = signo == SIGTERM || signo == SIGINT;
    ulog(debug(1), "Triggering %s\n", restart ? "reboot" : "poweroff");
    request_shutdown(restart ? shutdown_event::reboot : shutdown_event::power_off);
}

// Runs on each start-console command, so it can repeat the start of actions that enter_init has
// already started.
void boot_sequence::start_consoles() {
    inittab_.start_workers(inittab_action::respawn);
    inittab_.start_workers(inittab_action::askfirst);
}

} // namespace vx::init
