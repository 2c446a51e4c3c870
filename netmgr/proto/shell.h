// Protocols that are scripts. The daemon runs the script for each command, and on its behalf a long-lived client, the
// protocol task. Both report back over the bus. docs/protocol-handlers.md shows the scripts' side.
#pragma once

#include "netmgr/handler_description.h"
#include "netmgr/process.h"
#include "netmgr/proto/dependencies.h"
#include "netmgr/proto/handler.h"

namespace vx::netmgr {

// Asks each script in "<main directory>/proto" which protocols it handles.
void proto_shell_discover(proto_registry& protocols, const std::string& main_directory);

// The members of a report.
extern const blobmsg_policy proto_notify_policy;

class shell_handler final : public proto_handler {
public:
    shell_handler(std::string script_directory, std::string script_file, blob_attr description);

    [[nodiscard]] const uci_param_schema* schema() const override { return schema_ ? &schema_->get() : nullptr; }
    [[nodiscard]] std::unique_ptr<proto_state> attach(interface& iface) const override;

    const std::string directory;
    const std::string script; // relative to the directory

private:
    std::unique_ptr<handler_schema> schema_;
};

struct proto_notify_message;

class shell_state final : public proto_state {
public:
    shell_state(const shell_handler& handler, interface& iface);

    bool command(proto_command command) override;
    ubus_status_code notify(blob_attr message) override;

private:
    // `idle` is also the phase of a protocol that is up.
    enum class phase : uint8_t { idle, setup, setup_abort, teardown };

    bool setup();
    bool renew();
    bool teardown();
    bool start(child_process& task, const command_line& command, std::span<const std::string> environment);
    bool run_script(const char* action, std::span<const std::string> environment = {});

    [[nodiscard]] bool stopping() const { return phase_ == phase::setup_abort || phase_ == phase::teardown; }
    void on_script_exit(int wait_status);
    void on_task_exit(int wait_status);
    void on_teardown_timeout();
    void on_checkup();
    void continue_stopping();

    // The reports.
    [[nodiscard]] bool at_work() const;
    ubus_status_code update(const proto_notify_message& report, blob_attr message);
    ubus_status_code select_device(const proto_notify_message& report);
    ubus_status_code run_command(const proto_notify_message& report);
    ubus_status_code kill_command(const proto_notify_message& report);
    ubus_status_code record_error(const proto_notify_message& report);
    ubus_status_code add_dependency(const proto_notify_message& report);
    ubus_status_code setup_failed();

    const shell_handler& handler_;
    interface& iface_;
    const owned_blob config_; // the teardown gets what the setup got, whatever a reload has changed since
    const std::chrono::seconds checkup_interval_;

    phase phase_ = phase::idle;
    bool renew_pending_ = false;
    bool task_killed_ = false;
    std::optional<int> task_exit_code_;
    host_dependencies dependencies_;

    child_process script_;
    child_process task_;
    uloop_timeout teardown_timer_{bind<&shell_state::on_teardown_timeout>(this)};
    uloop_timeout checkup_timer_{bind<&shell_state::on_checkup>(this)};
};

} // namespace vx::netmgr
