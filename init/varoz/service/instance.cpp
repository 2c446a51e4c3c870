#include "init/varoz/service/instance.h"

#include "core/files.h"
#include "init/varoz/log.h"
#include "init/varoz/signalling.h"

#include <csignal>

namespace vx::init {
namespace {

std::string log_identity(const process_settings& process, pid_t pid) {
    constexpr size_t max_length = 31;

    const std::string program{base_name(process.command.empty() ? jail_program : process.command.front())};
    return strprintf("%s[%d]", program.c_str(), pid).substr(0, max_length);
}

int pipe_or_null(const unique_fd& pipe) {
    return pipe ? pipe.get() : spawn_options::dev_null;
}

} // namespace

instance_record::instance_record(service_context& context, std::string_view service, std::string name,
                                 delegate<void(instance_record&)> on_gone)
    : context_{context}, service_{service}, name_{std::move(name)}, label_{full_name().label()}, on_gone_{on_gone} {}

// --- The definition ---

void instance_record::define(instance_definition definition) {
    const instance_definition old = std::exchange(definition_, std::move(definition));
    triggers_ = context_.triggers.add(definition_.triggers);
    watches_ = context_.watcher.add(definition_.watch);
    context_.announce_data_change(old.data, definition_.data);
}

void instance_record::update(instance_definition definition) {
    const bool steady = running() && !halting_;
    if (steady && !definition.valid)
        terminate(sequel::rest);
    else if (steady && definition.process != definition_.process)
        restart();

    define(std::move(definition));
    if (!steady)
        start();
}

void instance_record::set_watchdog(instance_watchdog watchdog) {
    definition_.process.watchdog = watchdog;
    watchdog_signalled_ = false;
    if (watchdog.mode == instance_watchdog::off)
        uloop_timeout_cancel(watchdog_timer_);
    else
        uloop_timeout_set(watchdog_timer_, watchdog.timeout);
}

void instance_record::dump(blob_buf& out, bool verbose) const {
    if (!definition_.valid)
        return;
    const process_settings& process = definition_.process;

    const auto table = blobmsg_table(out, name_);
    blobmsg_add_bool(out, "running", running());
    if (running())
        blobmsg_add_u32(out, "pid", static_cast<uint32_t>(process_.pid));
    if (!process.command.empty())
        blobmsg_add_strings(out, "command", process.command);
    if (process.bundle)
        blobmsg_add_string(out, "bundle", *process.bundle);
    blobmsg_add_u32(out, "term_timeout", static_cast<uint32_t>(process.term_timeout.count()));
    if (!running())
        blobmsg_add_u32(out, "exit_code", static_cast<uint32_t>(exit_code_));
    dump_definition(out, definition_, verbose);
}

// --- Starting ---

bool instance_record::may_start() const {
    const process_settings& process = definition_.process;
    if (!process.errors.empty())
        ulog(LOG_INFO, "Not starting instance %s, an error was indicated\n", label_.c_str());
    else if (process.command.empty() && !(process.bundle && process.jail))
        ulog(LOG_INFO, "Not starting instance %s, command not set\n", label_.c_str());
    else
        return definition_.valid;
    return false;
}

void instance_record::start() {
    if (running()) {
        if (halting_)
            halting_ = sequel::start;
        return;
    }
    uloop_timeout_cancel(respawn_timer_);
    if (!may_start())
        return;

    const process_settings& process = definition_.process;
    console.close();
    const unique_fd output = stdout_.open(definition_.capture_stdout);
    const unique_fd error = stderr_.open(definition_.capture_stderr);
    const auto pid = launch(process, full_name(), pipe_or_null(output), pipe_or_null(error));
    if (!pid)
        return;

    ulog(debug(2), "Started instance %s[%d]\n", label_.c_str(), *pid);
    uloop_process_add(process_, *pid);
    started_ = uloop_clock::now();
    jailed_ = process.jail.has_value();
    write_pidfile();
    stdout_.log_under(log_identity(process, *pid), process.facility, LOG_INFO);
    stderr_.log_under(log_identity(process, *pid), process.facility, LOG_ERR);
    watchdog_signalled_ = false;
    if (process.watchdog.mode != instance_watchdog::off) {
        uloop_timeout_set(watchdog_timer_, process.watchdog.timeout);
        ulog(debug(2), "Started instance %s watchdog timer : timeout = %d\n", label_.c_str(),
             static_cast<int>(process.watchdog.timeout.count()));
    }
    context_.announce("instance.start", service_, name_);
}

void instance_record::start_again() {
    start();
    context_.report_running(service_);
}

void instance_record::write_pidfile() {
    pidfile_ = definition_.process.pidfile;
    if (!pidfile_)
        return;
    auto file = open_file(*pidfile_, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK);
    if (!file)
        ulog(LOG_ERR, "failed to open pidfile for writing: %s: %m\n", pidfile_->c_str());
    else if (!write_all(file->get(), strprintf("%d\n", process_.pid)))
        ulog(LOG_ERR, "failed to write pidfile: %s: %m\n", pidfile_->c_str());
    else if (close(file->release()) < 0)
        ulog(LOG_ERR, "failed to close pidfile: %s: %m\n", pidfile_->c_str());
}

// --- Stopping ---

void instance_record::stop() {
    const bool was_active = running() || respawn_timer_.pending();
    if (!was_active || halting_ == sequel::leave)
        return;
    definition_.respawn = false;
    uloop_timeout_cancel(respawn_timer_);
    if (running())
        terminate(sequel::rest);
}

void instance_record::remove() {
    definition_.respawn = false;
    if (running())
        terminate(sequel::leave);
    else
        leave();
}

ubus_status_code instance_record::signal(int signo) const {
    return running() ? send_signal(process_.pid, signo) : UBUS_STATUS_NOT_FOUND;
}

void instance_record::restart() {
    if (definition_.process.reload_signal != 0)
        kill(process_.pid, definition_.process.reload_signal);
    else
        terminate(sequel::start);
}

void instance_record::terminate(sequel next) {
    halting_ = next;
    uloop_timeout_cancel(watchdog_timer_);
    kill(process_.pid, SIGTERM);
    if (!jailed_ && !kill_timer_.pending()) // a jail keeps the time itself, and has to clean up afterwards
        uloop_timeout_set(kill_timer_, definition_.process.term_timeout);
}

void instance_record::on_term_timeout() const {
    ulog(LOG_INFO, "Instance %s pid %d not stopped on SIGTERM, sending SIGKILL instead\n", label_.c_str(),
         process_.pid);
    kill(process_.pid, SIGKILL);
}

void instance_record::on_watchdog_expiry() {
    ulog(debug(2), "instance %s watchdog timer expired\n", label_.c_str());
    const int reload_signal = definition_.process.reload_signal;
    if (!definition_.respawn) {
        remove();
    } else if (!running()) {
        return;
    } else if (reload_signal != 0 && !watchdog_signalled_) {
        // The signal may wake it; a service that lets the watchdog expire again after it is taken to hang.
        watchdog_signalled_ = true;
        kill(process_.pid, reload_signal);
        uloop_timeout_set(watchdog_timer_, definition_.process.watchdog.timeout);
    } else {
        terminate(sequel::start);
    }
}

void instance_record::remove_pidfile() {
    const optional_text path = std::exchange(pidfile_, std::nullopt);
    if (path && unlink(path->c_str()) < 0)
        ulog(LOG_ERR, "Failed to remove pidfile: %s: %m\n", path->c_str());
}

void instance_record::leave() {
    triggers_.clear();
    context_.announce_data_change(definition_.data, {});
    remove_control_group(full_name());
    on_gone_(*this);
}

// --- After the process ---

void instance_record::on_exit(int wait_status) {
    const auto runtime = std::chrono::duration_cast<seconds>(uloop_clock::now() - started_);
    stdout_.catch_up();
    stderr_.catch_up();
    ulog(debug(2), "Instance %s exit with error code %d after %ld seconds\n", label_.c_str(), wait_status,
         static_cast<long>(runtime.count()));

    exit_code_ = exit_code(wait_status);
    // A jail's program outlives a jail that was killed, and would keep the next one from starting.
    if (definition_.process.jail)
        kill_control_group(full_name());
    uloop_timeout_cancel(kill_timer_);
    uloop_timeout_cancel(watchdog_timer_);
    context_.announce("instance.stop", service_, name_);

    const auto next = std::exchange(halting_, std::nullopt);
    if (next)
        remove_pidfile();
    if (next == sequel::start)
        start_again();
    else if (next == sequel::leave)
        leave();
    else if (!next && definition_.respawn)
        schedule_respawn(runtime);
}

void instance_record::schedule_respawn(seconds runtime) {
    const respawn_limits& limits = definition_.process.respawn;

    crashes_ = runtime < seconds{limits.threshold} ? crashes_ + 1 : 0;
    if (limits.retry != 0 && crashes_ > limits.retry) {
        ulog(LOG_INFO, "Instance %s s in a crash loop %u crashes, %ld seconds since last crash\n", label_.c_str(),
             crashes_, static_cast<long>(runtime.count()));
        crashes_ = 0;
        definition_.respawn = false;
        context_.announce("instance.fail", service_, name_);
    } else {
        context_.announce("instance.respawn", service_, name_);
        uloop_timeout_set(respawn_timer_, seconds{limits.timeout});
    }
}

} // namespace vx::init
