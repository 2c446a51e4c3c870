// What the daemon learns from the kernel over rtnetlink, and the routes and proxy neighbours that it sets there.
// Notifications become a few events, which the services register for.
#pragma once

#include "core/delegate.h"
#include "core/netlink/socket.h"
#include "ipv6server/interface.h"

#include <functional>
#include <span>
#include <vector>

namespace vx::dorozo {

enum class netevent : uint8_t {
    ifindex_change = 0,
    addr_add = 4,
    addr_del = 5,
    addrlist_change = 6,
    route_add = 7,
    route_del = 8,
    neigh_add = 9,
    neigh_del = 10,
};

struct netevent_info {
    dorozo_interface* iface = nullptr; // none for a route without an output interface
    ip_address address;                // or the route's destination
    uint8_t length = 0;                // a route's destination length
    ip_address gateway;
    uint16_t state = 0; // of a neighbour
    uint8_t flags = 0;
    const address_list* previous = nullptr;
};

using netevent_handler = delegate<void(netevent event, const netevent_info& info)>;

struct link_address {
    ip_address address;
    bool tentative = false;
};

// An address notification or dump entry in the daemon's form.
struct parsed_address {
    int ifindex = 0;
    int family = AF_UNSPEC;
    uint8_t scope = 0;
    dorozo_address entry;
};

// The parts of the daemon that the layer needs: its interfaces, and a restart of one's services.
struct netlink_owner {
    delegate<std::vector<dorozo_interface*>()> interfaces;
    delegate<void(dorozo_interface&)> restart_services;
};

class netlink_layer : pinned {
public:
    explicit netlink_layer(netlink_owner owner) : owner_{owner} {}

    // Messages are logged by the caller: "Unable to open nl socket", "Unable to open nl event socket".
    [[nodiscard]] sys_result<> open_request_socket();
    [[nodiscard]] sys_result<> open_event_socket();

    [[nodiscard]] std::optional<address_list> get_interface_addrs(int ifindex);
    [[nodiscard]] std::vector<ip_address> get_interface_addrs4(int ifindex);
    [[nodiscard]] std::vector<link_address> get_interface_linklocal(int ifindex);
    [[nodiscard]] bool get_proxy_neighbour(int ifindex, const ip_address& address);
    int setup_route(const ip_address& destination, uint8_t length, int ifindex, const ip_address* gateway,
                    uint32_t metric, bool add);
    int setup_proxy_neighbour(const ip_address& address, int ifindex, bool add);

    // Their answers come as notifications. Requests that overlap are merged.
    void dump_neighbours(bool proxy_only);
    void dump_addresses();

    // The latest handler is called first.
    bool netevent_handler_register(netevent_handler handler);

    // One notification; public for the tests.
    void handle_message(netlink_view message);

private:
    // Lists the interface's addresses of one family and scope; false when the kernel could not be asked.
    bool dump_interface_addresses(int ifindex, int family, uint8_t scope, int64_t now,
                                  function_ref<void(const dorozo_address& address)> take);
    void dispatch(netevent event, const netevent_info& info);
    void handle_link(netlink_view message);
    void handle_address(netlink_view message);
    void handle_route(netlink_view message);
    void handle_neighbour(netlink_view message);
    void run_dumps();
    void on_overrun();
    void on_failure(int error);
    void reopen_events();

    netlink_owner owner_;
    netlink_socket requests_;
    std::unique_ptr<netlink_event_socket> events_;
    std::vector<netevent_handler> handlers_;
    bool dump_all_neighbours_ = false;
    bool dump_proxy_neighbours_ = false;
    bool dump_addresses_ = false;
    bool dumping_ = false;
    uloop_timeout dump_timer_{bind<&netlink_layer::run_dumps>(this)};
    uloop_timeout reopen_timer_{bind<&netlink_layer::reopen_events>(this)};
};

[[nodiscard]] std::optional<parsed_address> parse_address_message(netlink_view message, int64_t now);

} // namespace vx::dorozo
