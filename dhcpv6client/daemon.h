// rudir6u as a process: the sockets for DHCPv6, router advertisements and link events, the signals, the status
// script and the bus object, around the client's decisions.
#pragma once

#include "bus/ubus.h"
#include "core/netlink/socket.h"
#include "core/uloop.h"
#include "dhcpv6client/client.h"
#include "dhcpv6client/command_line.h"
#include "dhcpv6client/script.h"

namespace vx::dhcpv6c {

// Connects the client's decisions to one event loop. Sockets, timers, signals and the script's
// exit reach the private handlers through watchers bound to this object, while the client_host
// overrides carry the client's output and its questions about the interface. Settings, state and
// clock are declared ahead of client_, so they are constructed before it and outlive it. A caller
// constructs the object, calls start(), and goes on to run() if that succeeded, as main() does.
class client_daemon final : public client_host, pinned {
public:
    // Takes the settings by value, so that the caller can move them in.
    explicit client_daemon(program_settings settings);

    // Opens the random source, the router sockets and the bus; a failure is the message to log.
    [[nodiscard]] std::expected<void, std::string> start();
    // Runs until the client has finished, and returns the exit status.
    int run();

private:
    // client_host
    bool start_socket() override;
    void stop_socket() override;
    uint32_t interface_index() override { return interface_index_; }
    mac_address hardware_address() override;
    std::string host_name() override;
    bool can_unicast_to(const ip_address& server) override;
    bool send(byte_view message, const ip_address& destination) override;
    int32_t random() override;
    void notify(std::string_view action, int delay, bool keep) override;

    void step();
    void on_dhcpv6(unsigned events);
    void on_router_socket(unsigned events);
    void on_link(netlink_view message);
    void solicit_routers();
    bool fix_identifier();
    void run_script(std::string_view action, int delay, bool keep);
    void on_script_exit(int wait_status);
    void on_bus_lost();
    void retry_bus();
    void fill_state(blob_buf& out) const;

    ubus_status_code get_state(ubus_incoming_request& request, blob_attr message);
    ubus_status_code get_statistics(ubus_incoming_request& request, blob_attr message);
    ubus_status_code reset_statistics(ubus_incoming_request& request, blob_attr message);
    ubus_status_code reconfigure(ubus_incoming_request& request, blob_attr message);
    ubus_status_code renew(ubus_incoming_request& request, blob_attr message);
    ubus_status_code release(ubus_incoming_request& request, blob_attr message);

    program_settings settings_;
    client_state state_;
    lifetime_clock clock_;
    client client_;
    uint32_t interface_index_ = 0;

    unique_fd random_;
    unique_fd dhcpv6_;
    // Declared after its descriptor, so that on destruction the watcher goes first, before the
    // descriptor closes. routers_ and routers_watch_ keep the same order.
    uloop_fd dhcpv6_watch_{bind<&client_daemon::on_dhcpv6>(this)};
    unique_fd routers_;
    uloop_fd routers_watch_{bind<&client_daemon::on_router_socket>(this)};
    netlink_event_socket links_;
    carrier_watch carrier_;
    std::optional<mac_address> link_address_;
    solicitation_series solicitations_;
    uloop_timeout solicit_timer_{bind<&client_daemon::solicit_routers>(this)};
    uloop_timeout step_timer_{bind<&client_daemon::step>(this)};

    // Records the request in the client first and then steps it at once, rather than leaving the
    // request to the next run of step_timer_.
    uloop_signal renew_signal_{[this] {
        client_.request_renew();
        step();
    }};
    uloop_signal release_signal_{[this] {
        client_.request_restart();
        step();
    }};
    // Three watchers share one handler, so whichever of their signals arrives, the client ends the
    // same way, through request_terminate().
    uloop_signal terminate_signals_[3] = {uloop_signal{bind<&client_daemon::terminate>(this)},
                                          uloop_signal{bind<&client_daemon::terminate>(this)},
                                          uloop_signal{bind<&client_daemon::terminate>(this)}};
    void terminate() {
        client_.request_terminate();
        step();
    }

    script_schedule script_;
    uloop_process script_watch_{bind<&client_daemon::on_script_exit>(this)};

    static constexpr milliseconds bus_retry_interval = 1000ms;
    std::unique_ptr<ubus_connection> bus_;
    uloop_timeout bus_retry_{bind<&client_daemon::retry_bus>(this)};
    // Declared after bus_, so it is destroyed while the connection object still exists.
    ubus_registered_object object_;
};

} // namespace vx::dhcpv6c
