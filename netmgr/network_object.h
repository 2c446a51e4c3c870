// The bus object "network": requests to the daemon as a whole.
#pragma once

#include "netmgr/configuration.h"

namespace vx::netmgr {

class network_bus_object : pinned {
public:
    // `start_anew` is called when the interfaces have had their time to go down.
    network_bus_object(interface_registry& interfaces, configuration& config, delegate<void()> start_anew);

    // For the daemon to publish.
    ubus_registered_object object;

private:
    ubus_status_code restart(ubus_incoming_request& request, blob_attr message);
    ubus_status_code reload(ubus_incoming_request& request, blob_attr message);
    ubus_status_code add_host_route(ubus_incoming_request& request, blob_attr message);
    ubus_status_code get_proto_handlers(ubus_incoming_request& request, blob_attr message);
    ubus_status_code add_dynamic(ubus_incoming_request& request, blob_attr message);
    ubus_status_code netns_updown(ubus_incoming_request& request, blob_attr message);

    interface_registry& interfaces_;
    configuration& config_;
    uloop_timeout restart_timer_;
};

} // namespace vx::netmgr
