// The bus objects "service" and "container". Each has a registry of its own, and five methods in common with the other.
#pragma once

#include "bus/ubus.h"
#include "init/varoz/service/context.h"
#include "init/varoz/service/registry.h"

namespace vx::init {

class service_objects {
public:
    service_objects();

    void publish(ubus_connection& bus);

    [[nodiscard]] service_registry& services() { return services_; }

    // Removes all containers and services, and returns the longest time that a process is allowed for ending.
    seconds remove_all();

private:
    ubus_status_code event(ubus_incoming_request& request, blob_attr message);
    ubus_status_code validate(ubus_incoming_request& request, blob_attr message);

    service_context context_;
    service_registry services_{context_, "service"};
    service_registry containers_{context_, "container"};
    ubus_registered_object service_object_;
    ubus_registered_object container_object_;
};

} // namespace vx::init
