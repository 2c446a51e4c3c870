// dorozo, the IPv6 server: router advertisements, DHCPv6 server and relay, and the NDP proxy on the local side.
// The daemon reads its configuration and the network manager's interfaces, decides which services run where, and
// owns the sockets; the protocols themselves are decisions in router/, dhcpv6/ and ndp/.
#pragma once

#include "bus/ubus.h"
#include "core/blob.h"
#include "ipv6server/dhcpv6/server.h"
#include "ipv6server/interface.h"
#include "ipv6server/kernel/netlink_layer.h"
#include "ipv6server/state/state_files.h"

#include <map>
#include <memory>
#include <string>
#include <syslog.h>

namespace vx {
class uci_config_package;
} // namespace vx

namespace vx::dorozo {

struct dorozo_config {
    bool enable_tz = true;
    bool maindhcp = false;
    std::string leasetrigger;
    bool enable_ubus = true;
    std::string leasefile;
    std::string hostsdir;
    std::string piodir;
    std::string uci_dir;
    int log_level = LOG_WARNING;
    bool log_level_from_command_line = false;
    bool use_syslog = true;
};

class dorozo_daemon final : dhcpv6_hooks {
public:
    explicit dorozo_daemon(dorozo_config config);
    ~dorozo_daemon() override;

    // Start-up as far as the event loop; the exit status on failure.
    [[nodiscard]] std::optional<int> start();
    void reload();

    // A copy, which a walk may keep while records come and go.
    [[nodiscard]] std::vector<dorozo_interface*> interfaces();
    [[nodiscard]] dorozo_interface* find(std::string_view name);

private:
    friend class dorozo_test_access;

    // Configuration.
    bool parse_interface(blob_attr table, std::string_view name, bool overwrite, bool from_section);
    void apply_network_dump();
    void resolve_modes();
    // The daemon's own section of the dhcp package, and the state files that it names.
    void read_daemon_settings(const uci_config_package& dhcp);
    // After a reload: each interface's services start, change or stop, and the state files follow.
    void settle_interfaces();
    void restart_services(dorozo_interface& iface);
    void close_interface(dorozo_interface& iface);
    void apply_log_level(int level);

    // The bus.
    void bus_connected();
    bool bus_new_object(zstring_view path);
    ubus_status_code bus_notification(ubus_incoming_request& request, blob_attr message);
    void request_dump();
    void dump_data(blob_attr reply);
    void dump_complete(ubus_status_code status);
    ubus_status_code handle_ipv6leases(ubus_incoming_request& request, blob_attr message);
    ubus_status_code handle_ipv6ra(ubus_incoming_request& request, blob_attr message);
    ubus_status_code handle_add_lease(ubus_incoming_request& request, blob_attr message);

    // Router advertisements.
    void router_setup_interface(dorozo_interface& iface, bool enable);
    void router_close(dorozo_interface& iface);
    void router_receive(dorozo_interface& iface);
    void router_timer(dorozo_interface& iface);
    void router_forward(dorozo_interface& master, byte_view advertisement);
    void send_router_solicitation(dorozo_interface& iface);
    std::chrono::milliseconds ra_send_advertisement(dorozo_interface& iface, const std::optional<ip_address>& to);
    void router_netevent(netevent event, const netevent_info& info);
    std::optional<ip_address> link_local_of(dorozo_interface& iface);

    // DHCPv6.
    void dhcpv6_setup_interface(dorozo_interface& iface, bool enable);
    void dhcpv6_receive(dorozo_interface& iface);
    void dhcpv6_relay_to_master(dorozo_interface& iface, byte_view message, const sockaddr_in6& from);
    void dhcpv6_relay_to_client(dorozo_interface& master, byte_view message);
    void dhcpv6_sweep();
    void dhcpv6_netevent(netevent event, const netevent_info& info);
    void write_state_files(bool force = false);

    // The NDP proxy.
    bool ndp_setup_interface(dorozo_interface& iface, bool enable);
    void ndp_close(dorozo_interface& iface);
    void ndp_receive(dorozo_interface& iface);
    void ndp_netevent(netevent event, const netevent_info& info);
    void ndp_proxy_entries(dorozo_interface& from, const ip_address& address, bool add);

    // dhcpv6_hooks
    void setup_route(const dorozo_interface& iface, const ip_prefix& destination, const ip_address& via,
                     bool add) override;
    void send_to(dorozo_interface& iface, const sockaddr_in6& destination, byte_view message) override;
    void bindings_changed() override { state_due_ = true; }
    void random_bytes(byte_span out) override;
    int64_t now() override { return monotonic_seconds(); }
    int64_t wall_clock() override { return monotonic_seconds() + wall_clock_offset(); }
    std::string resolver_domain() override;
    std::optional<ip_address> link_local(dorozo_interface& iface) override { return link_local_of(iface); }

    // A lease replaced or gone takes its bindings along.
    void lease_update(static_lease_entry* added, static_lease_entry* old);

    dorozo_config config_;
    std::map<std::string, std::unique_ptr<dorozo_interface>, std::less<>> records_;
    server_globals globals_{.leases = static_lease_tree{bind<&dorozo_daemon::lease_update>(this)}};
    dhcpv6_server server_{globals_, *this};
    netlink_layer netlink_{{bind<&dorozo_daemon::interfaces>(this), bind<&dorozo_daemon::restart_services>(this)}};
    state_files files_;
    bool state_due_ = false;
    std::string announced_domains_;
    unique_fd ioctl_socket_;
    unique_fd route_table_;
    uloop_timeout dhcpv6_timer_{bind<&dorozo_daemon::dhcpv6_sweep>(this)};
    uloop_signal hangup_{bind<&dorozo_daemon::reload>(this)};

    // The bus.
    std::unique_ptr<ubus_connection> bus_;
    uloop_timeout bus_retry_{bind<&dorozo_daemon::bus_connected>(this)};
    ubus_subscriber_object subscriber_{
        bind<&dorozo_daemon::bus_notification>(this), {}, bind<&dorozo_daemon::bus_new_object>(this)};
    ubus_registered_object object_;
    ubus_pending_request dump_request_{bind<&dorozo_daemon::dump_data>(this),
                                       bind<&dorozo_daemon::dump_complete>(this)};
    uloop_timeout dump_timer_{bind<&dorozo_daemon::request_dump>(this)};
    owned_blob dump_; // the last dump's `interface` array
    owned_blob incoming_dump_;
};

} // namespace vx::dorozo
