// The embedded scripts: "/lib/zuvidi/main.uc" and what it loads. They run on the daemon's event loop, reach it through
// the global object `zuvidi`, and hear from it through the functions that they put into `zuvidi.cb`.
#pragma once

#include "netmgr/interface/registry.h"

namespace vx {
struct uc_vm;
class uc_value;
} // namespace vx

namespace vx::netmgr {

class script_engine : pinned {
public:
    explicit script_engine(interface_registry& interfaces);
    ~script_engine();

    // Without the main script, or with one that does not compile, the daemon runs without scripts.
    void load(const std::string& config_directory);

    void notify(std::string_view callback);
    void notify_hotplug(std::string_view ifname, bool added);

private:
    void zuvidi_zeder_call(std::string_view callback, std::span<const uc_value> arguments);

    interface_registry& interfaces_;
    std::unique_ptr<uc_vm> vm_;
};

} // namespace vx::netmgr
