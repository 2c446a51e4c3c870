// Several ports that act as one link.

#include "netmgr/kernel/bonding.h"

#include "netmgr/device/master.h"
#include "netmgr/device/settings.h"
#include "netmgr/device/types.h"
#include "netmgr/device/virtual.h"
#include "netmgr/options.h"

namespace vx::netmgr {
namespace {

std::optional<bonding_policy> read_policy(blob_attr value) {
    return parse_bonding_policy(blobmsg_get_string(value));
}

using b = bonding_config;

constexpr option_table bonding_options{std::array{
    option<&b::ports>("ports"),
    option<&b::policy, read_policy>("policy", BLOBMSG_TYPE_STRING),
    option<&b::xmit_hash_policy>("xmit_hash_policy"),
    option<&b::all_ports_active>("all_ports_active"),
    option<&b::min_links>("min_links"),
    option<&b::ad_actor_system>("ad_actor_system"),
    option<&b::ad_actor_sys_prio>("ad_actor_sys_prio"),
    option<&b::ad_select>("ad_select"),
    option<&b::lacp_rate>("lacp_rate"),
    option<&b::packets_per_port>("packets_per_port"),
    option<&b::lp_interval>("lp_interval"),
    option<&b::dynamic_lb>("dynamic_lb"),
    option<&b::resend_igmp>("resend_igmp"),
    option<&b::num_peer_notif>("num_peer_notif"),
    option<&b::primary>("primary"),
    option<&b::primary_reselect>("primary_reselect"),
    option<&b::failover_mac>("failover_mac"),
    option<&b::monitor_mode>("monitor_mode"),
    option<&b::monitor_interval>("monitor_interval"),
    option<&b::arp_target>("arp_target"),
    option<&b::arp_all_targets>("arp_all_targets"),
    option<&b::arp_validate>("arp_validate"),
    option<&b::use_carrier>("use_carrier"),
    option<&b::updelay>("updelay"),
    option<&b::downdelay>("downdelay"),
}};

constexpr uci_param_schema bonding_schema{.params = bonding_options.policy, .chained = with_device_options};

// Fills in the steps that master_device leaves open. configure() parses the options into bond_,
// which create_link() and join() read later, so it has to run before either.
class bonding_device final : public master_device {
public:
    using master_device::master_device;

    config_change reload(blob_attr next) override { return compare_options("Bond", next); }

    void configure() override {
        bond_ = bonding_options.parse(config);
        set_ports(bond_.ports, false);
    }

private:
    sys_result<> create_link() override {
        // A kernel device left over under this name would make the creation fail, so it goes
        // first.
        delete_kernel_device(*this);
        return system_bonding_add(kernel, name, bond_);
    }

    void delete_link() override { system_bonding_del(name); }

    // Linux refuses to add a port to a bond while that port is up, so ports have to join while
    // they are down.
    [[nodiscard]] bool joins_while_down() const override { return true; }

    sys_result<> join(port& member) override {
        // The last argument marks the preferred port: with primary set to "lan1", only the port
        // whose interface name is "lan1" passes true.
        return system_bonding_add_port(kernel, name, member.dev().ifname, member.dev().ifname == bond_.primary);
    }

    void leave(port& member) override {
        system_bonding_del_port(name, member.dev().ifname);
        // The kernel closes a port when it leaves a bond. A count above one means that somebody
        // besides this bond still uses the device, so it is brought up again for them; with a
        // count of one it stays down.
        if (member.dev().active > 1)
            system_if_up(kernel, member.dev().ifname);
    }

    bonding_config bond_;
};

} // namespace

device_type bonding_device_type() {
    return device_type_of<bonding_device>("bonding", &bonding_schema, "bonding");
}

} // namespace vx::netmgr
