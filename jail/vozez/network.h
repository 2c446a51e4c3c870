// The network of a jail with a network namespace of its own: a bus daemon for the jail, started by the service
// manager outside it, and a network manager inside it, configured from the host's sections that name the jail.
#pragma once

#include "bus/ubus.h"
#include "config/uci.h"

#include <memory>
#include <optional>
#include <string>

namespace vx::jail {

// The host's network package as the jail's network manager is to see it, in the configuration file format.
[[nodiscard]] std::string container_network_config(const uci_config_package& host, std::string_view jail_name);

class container_network : pinned {
public:
    container_network(ubus_connection& host_bus, std::string name, pid_t pid);
    ~container_network();

    void start();
    // The jail has ended: its devices go back and its instances go.
    void stop();

private:
    void on_inotify(unsigned events);
    void connect_container_bus();
    bool write_config();
    void add_instance(const blob_buf& definition);
    void delete_instance(std::string_view instance);
    ubus_status_code on_service_notify(ubus_incoming_request& request, blob_attr message);
    void updown(ubus_connection& bus, bool start);

    ubus_connection& host_bus_;
    std::string name_;
    pid_t pid_;
    std::string bus_directory_;
    std::optional<std::string> config_directory_;
    unique_fd host_netns_;
    unique_fd inotify_;
    uloop_fd inotify_watcher_{bind<&container_network::on_inotify>(this)};
    ubus_connection container_bus_;
    uloop_timeout connect_timer_{bind<&container_network::connect_container_bus>(this)};
    unsigned connect_attempts_ = 0;
    ubus_subscriber_object service_subscriber_{bind<&container_network::on_service_notify>(this)};
    bool stopped_ = false;
};

} // namespace vx::jail
