// The bus objects "network.interface" and "network.interface.<name>", and the interfaces' events on the bus.
#pragma once

#include "bus/ubus.h"
#include "netmgr/interface/registry.h"

namespace vx::netmgr {

class interface_bus_objects : pinned {
public:
    interface_bus_objects(interface_registry& interfaces, ubus_connection& bus);
    ~interface_bus_objects();

    // The shared object, for the daemon to publish. The interfaces' own come and go with them.
    ubus_registered_object object;

    struct own_object;
    struct method;

private:
    ubus_status_code call_by_name(const method& called, ubus_incoming_request& request, blob_attr message);
    ubus_status_code dump(ubus_incoming_request& request, blob_attr message) const;
    void publish(interface& iface);
    void withdraw(const interface& iface);
    void announce(const interface& iface, interface_event event);
    void on_event(interface& source, interface_event event);

    interface_registry& interfaces_;
    ubus_connection& bus_;
    std::map<std::string, std::unique_ptr<own_object>, std::less<>> own_objects_;
    std::map<std::string, std::unique_ptr<own_object>, std::less<>> withdrawn_;
    uloop_timeout withdrawal_timer_;
    interface_user listener_{bind<&interface_bus_objects::on_event>(this)};
};

} // namespace vx::netmgr
