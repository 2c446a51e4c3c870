// One jail: the parent's side around its event loop, and the jail's first process, which builds the jail and runs the
// program. The two talk over two one-byte pipes: "i" from the child once it has joined its namespaces, "O" from the
// parent once the jail is set up, and "!" to start.
//
//     creating -> created ("O") -> running ("!") -> stopped (the program has exited)
#pragma once

#include "bus/ubus.h"
#include "core/uloop.h"
#include "jail/vozez/config.h"
#include "jail/vozez/hooks.h"

#include <array>
#include <csignal>
#include <memory>

namespace vx::jail {

class container_network;

enum class jail_state : uint8_t { creating, created, running, stopped };

[[nodiscard]] std::string_view state_name(jail_state state);

class jail_process : pinned {
public:
    jail_process(jail_config& config, mount_list& mounts);
    ~jail_process();

    // Joins the bus, publishes the container's object and arms the start. False after a message.
    [[nodiscard]] bool prepare();
    // The exit status of vozez once the loop has ended.
    [[nodiscard]] int exit_status() const { return exit_status_; }

    // The bus methods of "container.<name>".
    ubus_status_code state_method(ubus_incoming_request& request, blob_attr message);
    ubus_status_code start_method(ubus_incoming_request& request, blob_attr message);
    ubus_status_code kill_method(ubus_incoming_request& request, blob_attr message);

    // The event loop has ended while the program still runs: it gets SIGTERM, then SIGKILL after a second.
    [[nodiscard]] bool running() const { return child_.pending(); }
    void on_interrupted();

private:
    void start();
    void fail(int status = 1);
    bool spawn_child();
    bool clone_child(unsigned namespaces, const unique_fd& group);
    void on_child_ready(unsigned events);
    void after_setup();
    void on_created();
    void run();
    void on_started();
    void on_poststart_done();
    void run_hooks(hook_stage stage, hook_runner::continuation done);
    void on_exit(int wait_status);
    void finish();
    void on_signal(int signo);
    void on_term_timeout();
    bool join_bus();
    void reconnect();

    int child_main();
    bool child_setup();
    [[noreturn]] void exec_program();
    void switch_identity();
    [[nodiscard]] std::string program_path() const;
    bool write_maps();

    jail_config& config_;
    mount_list& mounts_;
    jail_state state_ = jail_state::creating;
    int exit_status_ = 1;
    bool failed_ = false;
    bool stopping_ = false; // killed before it started
    int child_status_ = 0;
    std::string root_;
    std::optional<std::string> overlay_;
    std::optional<std::string> console_slave_;
    unique_fd console_master_;
    std::optional<std::string> cgroup_;

    unique_fd to_parent_read_, to_parent_write_;
    unique_fd to_child_read_, to_child_write_;
    uloop_fd child_ready_{bind<&jail_process::on_child_ready>(this)};

    ubus_connection bus_;
    std::unique_ptr<ubus_registered_object> object_;
    std::unique_ptr<container_network> network_;

    // Each list has its own: a poststart hook may still run when the poststop hooks start.
    std::array<hook_runner, static_cast<size_t>(hook_stage::count)> hooks_;
    uloop_timeout start_timer_{bind<&jail_process::start>(this)};
    uloop_timeout term_timer_{bind<&jail_process::on_term_timeout>(this)};
    uloop_timeout bus_retry_{bind<&jail_process::reconnect>(this)};
    uloop_process child_{bind<&jail_process::on_exit>(this)};
    std::array<uloop_signal, NSIG> signals_; // by number, the real-time ones included
};

} // namespace vx::jail
