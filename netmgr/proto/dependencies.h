// The hosts that a protocol must reach through other interfaces, such as the far end of its tunnel. Its interface is
// available only while there is a route to each.
#pragma once

#include "netmgr/interface/interface.h"

namespace vx::netmgr {

class host_dependencies : pinned {
public:
    explicit host_dependencies(interface& dependant) : dependant_{dependant} {}

    // Without a host, `through` only has to be up. Without `through`, any interface will do. False when it is not met.
    bool add(std::optional<ip_address> host, std::string through);
    void clear();

private:
    struct dependency {
        std::optional<ip_address> host;
        std::string through;
        const interface* met_by = nullptr;
    };

    [[nodiscard]] const interface* resolve(const dependency& wanted) const;
    [[nodiscard]] bool all_met() const;
    void on_event(interface& source, interface_event event);

    interface& dependant_;
    std::vector<dependency> dependencies_;
    interface_user watcher_{bind<&host_dependencies::on_event>(this)};
};

} // namespace vx::netmgr
