// The bus object "network.device": the status of devices, requests to them, and their events as notifications.
#pragma once

#include "bus/ubus.h"
#include "netmgr/device/registry.h"

namespace vx::netmgr {

class device_bus_object : pinned {
public:
    explicit device_bus_object(device_registry& registry);
    ~device_bus_object();

    // For the daemon to publish.
    ubus_registered_object object;

private:
    ubus_status_code status(ubus_incoming_request& request, blob_attr message);
    ubus_status_code set_alias(ubus_incoming_request& request, blob_attr message);
    ubus_status_code set_state(ubus_incoming_request& request, blob_attr message);
    ubus_status_code stp_init(ubus_incoming_request& request, blob_attr message);

    device_registry& registry_;
};

} // namespace vx::netmgr
