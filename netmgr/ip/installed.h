// The plan that the kernel has been given. Moving to the next one sends only the difference, and puts new routes and
// rules in place before the old ones go, so that no packet finds neither. Destroying it leaves the kernel as it is.
#pragma once

#include "netmgr/ip/plan.h"

namespace vx::netmgr {

class installed_ip {
public:
    explicit installed_ip(system_control& kernel) : kernel_{kernel} {}

    void apply(ip_plan plan);

    // False for what the kernel has refused. A refused address is tried again with the next plan, and a refused route
    // when the addresses change.
    [[nodiscard]] bool holds(const ip_prefix& address) const;
    [[nodiscard]] bool holds(const kernel_route& route) const;

private:
    void withdraw(const planned_address& address, moment now);
    bool send(const planned_address& address, moment now);
    bool withdraw_addresses(const ip_plan& next, moment now);
    bool send_addresses(ip_plan& next, moment now);
    void send_routes(const ip_plan& next, bool all);
    bool withdraw_routes(const ip_plan& next);
    void displace_prefix_routes(const ip_plan& next);

    system_control& kernel_;
    ip_plan current_;
    std::set<route_slot> refused_routes_;
};

} // namespace vx::netmgr
