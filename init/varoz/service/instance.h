// One supervised process. The record outlives its processes: an update replaces the definition, and the process that
// is running stays unless the change concerns it.
#pragma once

#include "core/uloop.h"
#include "init/varoz/service/context.h"
#include "init/varoz/service/definition.h"
#include "init/varoz/service/launch.h"
#include "init/varoz/service/streams.h"

#include <optional>
#include <string>

namespace vx::init {

class instance_record {
public:
    // `on_gone` is called when the instance has been removed and its process has ended. It destroys the record.
    instance_record(service_context& context, std::string_view service, std::string name,
                    delegate<void(instance_record&)> on_gone);

    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] const std::string& label() const { return label_; }
    [[nodiscard]] const instance_definition& definition() const { return definition_; }
    [[nodiscard]] bool running() const { return process_.pending(); }

    // The first definition, which starts nothing; and each later one.
    void define(instance_definition definition);
    void update(instance_definition definition);
    void set_data(data_members data) { definition_.data = std::move(data); }

    void start();
    // Until the next start; and until the next update it is not respawned.
    void stop();
    // May destroy the record before it returns.
    void remove();
    [[nodiscard]] ubus_status_code signal(int signo) const;

    // Also the way in which a service shows that it is alive.
    void set_watchdog(instance_watchdog watchdog);

    void dump(blob_buf& out, bool verbose) const;

    console_relay console;
    unsigned version = 0; // of the service's update that last named it

private:
    // What is to follow the end of a process that has been told to end.
    enum class sequel : uint8_t { rest, start, leave };

    [[nodiscard]] instance_name full_name() const { return {service_, name_}; }
    [[nodiscard]] bool may_start() const;
    void start_again();
    void restart();
    void terminate(sequel next);
    void leave();

    void write_pidfile();
    void remove_pidfile();

    void on_exit(int wait_status);
    void schedule_respawn(seconds runtime);
    void on_term_timeout() const;
    void on_watchdog_expiry();

    service_context& context_;
    std::string_view service_;
    std::string name_;
    std::string label_;
    delegate<void(instance_record&)> on_gone_;

    instance_definition definition_;
    trigger_set triggers_;
    watch_set watches_;

    // Of the latest process.
    uloop_clock::time_point started_;
    bool jailed_ = false;
    optional_text pidfile_;
    std::optional<sequel> halting_;
    int exit_code_ = 0;
    uint32_t crashes_ = 0;
    bool watchdog_signalled_ = false; // since the last start or feed, the watchdog has sent the reload signal

    logged_stream stdout_;
    logged_stream stderr_;
    uloop_process process_{bind<&instance_record::on_exit>(this)};
    uloop_timeout kill_timer_{bind<&instance_record::on_term_timeout>(this)};
    uloop_timeout respawn_timer_{bind<&instance_record::start_again>(this)};
    uloop_timeout watchdog_timer_{bind<&instance_record::on_watchdog_expiry>(this)};
};

} // namespace vx::init
