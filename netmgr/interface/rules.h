// The policy rules of the configuration. One that names interfaces is in the kernel while they are up.
#pragma once

#include "netmgr/interface/registry.h"
#include "netmgr/ip/parse.h"

namespace vx::netmgr {

class policy_rules : pinned {
public:
    explicit policy_rules(interface_registry& interfaces);

    // A rule without a priority gets its number among the rules of its family. The first call also replaces whatever
    // rules the kernel has with the default ones.
    void configure(std::vector<rule_entry> rules);

private:
    void install();
    void on_event(interface& source, interface_event event);
    [[nodiscard]] bool find_device(std::string& device_name, const std::string& interface_name) const;

    interface_registry& interfaces_;
    std::vector<rule_entry> rules_;
    installed_ip installed_;
    bool taken_over_ = false;
    interface_user listener_{bind<&policy_rules::on_event>(this)};
};

} // namespace vx::netmgr
