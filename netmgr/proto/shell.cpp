// Finding the scripts, and the commands' way through them.
#include "netmgr/proto/shell.h"

#include "core/blobmsg_json.h"
#include "core/files.h"
#include "netmgr/log.h"

#include <csignal>
#include <sys/wait.h>

namespace vx::netmgr {
namespace {

constexpr milliseconds abort_limit = 1s;
constexpr milliseconds teardown_limit = 5s;
constexpr int cannot_run = 127;

// For a child.
void enter(const std::string& directory) {
    if (chdir(directory.c_str()) != 0)
        _exit(cannot_run);
}

void proto_shell_add_handler(proto_registry& protocols, const std::string& directory, const std::string& script,
                             blob_attr description) {
    if (!blobmsg_find(description, "name", BLOBMSG_TYPE_STRING))
        return;
    auto handler = std::make_unique<shell_handler>(directory, script, description);
    ZUVIDI_TRACE(INTERFACE, "Add handler for script %s: %s", script.c_str(), handler->name.c_str());
    protocols.add(std::move(handler));
}

} // namespace

void proto_shell_discover(proto_registry& protocols, const std::string& main_directory) {
    if (const auto opened = open_file(main_directory, O_RDONLY | O_DIRECTORY); !opened) {
        errno = opened.error();
        perror("chdir(main path)");
        return;
    }

    const std::string directory = main_directory + "/proto";
    const auto enter_directory = [&] { enter(directory); };
    for (const std::string& path : glob_paths(directory + "/*.sh")) {
        const std::string script = concat("./", base_name(path));
        const auto output = capture_command({script, "", "dump"}, {.prepare = enter_directory});
        for (const owned_blob& description : parse_handler_descriptions(output ? output->text : ""))
            proto_shell_add_handler(protocols, directory, script, description);
    }
}

shell_handler::shell_handler(std::string script_directory, std::string script_file, blob_attr description)
    : proto_handler{std::string{blobmsg_get_string(blobmsg_find(description, "name", BLOBMSG_TYPE_STRING))},
                    parse_proto_flags(description)},
      directory{std::move(script_directory)}, script{std::move(script_file)},
      schema_{handler_schema::parse(blobmsg_find(description, "config"))} {}

std::unique_ptr<proto_state> shell_handler::attach(interface& iface) const {
    return std::make_unique<shell_state>(*this, iface);
}

shell_state::shell_state(const shell_handler& handler, interface& iface)
    : handler_{handler}, iface_{iface}, config_{iface.config},
      checkup_interval_{blobmsg_get_i32(blobmsg_find(config_, "checkup_interval", BLOBMSG_TYPE_INT32))},
      dependencies_{iface}, script_{iface.name, bind<&shell_state::on_script_exit>(this)},
      task_{iface.name, bind<&shell_state::on_task_exit>(this)} {}

bool shell_state::command(proto_command command) {
    switch (command) {
    case proto_command::setup:
        return setup();
    case proto_command::teardown:
        return teardown();
    case proto_command::renew:
        return renew();
    }
    return false;
}

bool shell_state::setup() {
    if (phase_ != phase::idle)
        return false;
    task_exit_code_.reset();
    dependencies_.clear();
    if (!run_script("setup"))
        return false;
    phase_ = phase::setup;
    return true;
}

bool shell_state::renew() {
    if (!handler_.flags.renew_handler || stopping())
        return true;
    renew_pending_ = script_.running();
    return renew_pending_ || run_script("renew");
}

bool shell_state::teardown() {
    if (stopping())
        return phase_ == phase::teardown;

    renew_pending_ = false;
    uloop_timeout_cancel(checkup_timer_);
    if (phase_ == phase::setup && script_.running()) {
        phase_ = phase::setup_abort;
        uloop_timeout_set(teardown_timer_, abort_limit);
        script_.send_signal(SIGTERM);
        task_.send_signal(SIGTERM);
        return true;
    }

    phase_ = phase::teardown;
    uloop_timeout_set(teardown_timer_, teardown_limit);
    std::vector<std::string> environment;
    if (task_exit_code_)
        environment.push_back(strprintf("ERROR=%d", *task_exit_code_));
    return run_script("teardown", environment);
}

bool shell_state::start(child_process& task, const command_line& command, std::span<const std::string> environment) {
    return task.start(command, environment, [this] { enter(handler_.directory); }).has_value();
}

bool shell_state::run_script(const char* action, std::span<const std::string> environment) {
    ZUVIDI_TRACE(INTERFACE, "run %s for interface '%s'", action, iface_.name.c_str());
    const auto json = blobmsg_format_json(config_);
    if (!json)
        return false;

    command_line command{handler_.script, handler_.name, action, iface_.name, *json};
    if (const device* dev = iface_.main_dev.dev)
        command.push_back(dev->ifname);
    return start(script_, command, environment);
}

void shell_state::on_script_exit(int /*wait_status*/) {
    if (stopping()) {
        continue_stopping();
        return;
    }

    if (renew_pending_)
        renew();
    else if (phase_ == phase::setup && !handler_.flags.no_proto_task && !task_.running())
        teardown();

    if (phase_ == phase::setup && checkup_interval_ > 0s)
        uloop_timeout_set(checkup_timer_, checkup_interval_);
}

void shell_state::on_task_exit(int wait_status) {
    if (stopping()) {
        continue_stopping();
        return;
    }

    task_exit_code_ = WEXITSTATUS(wait_status);
    if (phase_ == phase::idle)
        interface_proto_event(iface_, proto_event::link_lost);
    teardown();
}

void shell_state::on_teardown_timeout() {
    script_.kill();
    task_.kill();
    continue_stopping();
}

void shell_state::on_checkup() {
    if (!iface_.autostart || iface_.is_up())
        return;
    ZUVIDI_TRACE(INTERFACE, "Interface '%s' is not up after %d sec", iface_.name.c_str(),
                 static_cast<int>(checkup_interval_.count()));
    teardown();
}

void shell_state::continue_stopping() {
    if (script_.running())
        return;
    if (task_.running()) {
        if (phase_ == phase::teardown && !task_killed_)
            task_.send_signal(SIGTERM);
        return;
    }

    uloop_timeout_cancel(teardown_timer_);
    if (std::exchange(phase_, phase::idle) == phase::setup_abort)
        teardown();
    else
        interface_proto_event(iface_, proto_event::down);
}

} // namespace vx::netmgr
