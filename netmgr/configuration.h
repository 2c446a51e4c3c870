// The configuration pass: the package "network", and what services declare, brought to bear on devices, interfaces,
// routes and rules. What has not changed is not touched.
#pragma once

#include "bus/ubus.h"
#include "config/uci.h"
#include "netmgr/interface/rules.h"

namespace vx::netmgr {

class configuration : pinned {
public:
    // An empty directory is the store's default.
    configuration(interface_registry& interfaces, ubus_connection& bus, std::string directory);

    // False, with nothing changed, when the package cannot be read.
    bool config_init_all();

    // Everything has been read; and the interfaces have been started.
    delegate<void()> on_loaded;
    delegate<void()> on_started;

private:
    interface_registry& interfaces_;
    ubus_connection& bus_;
    std::string directory_;
    policy_rules rules_;
};

} // namespace vx::netmgr
