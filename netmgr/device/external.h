// Device types that another program implements. A JSON file describes each: the type's name, the handler's bus object
// and the options. The daemon keeps the records and passes creation, changes, ports and deletion on as bus calls.
#pragma once

#include "bus/ubus.h"
#include "netmgr/device/registry.h"

#include <memory>
#include <vector>

namespace vx::netmgr {

class external_handler;

// Must outlive every use of the registry, whose types point here.
class external_handlers : pinned {
public:
    external_handlers(device_registry& registry, ubus_connection& bus);
    ~external_handlers();

    // Adds a type for each description in the directory's "*.json" files. The directory need not exist.
    void load(std::string_view directory);

private:
    void add(const std::string& file, blob_attr description);

    device_registry& registry_;
    ubus_connection& bus_;
    std::vector<std::unique_ptr<external_handler>> handlers_;
};

} // namespace vx::netmgr
