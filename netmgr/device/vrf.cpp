// A routing domain: what passes its ports is routed by a table of its own.

#include "netmgr/device/master.h"
#include "netmgr/device/settings.h"
#include "netmgr/device/types.h"
#include "netmgr/device/virtual.h"
#include "netmgr/kernel/names.h"
#include "netmgr/log.h"
#include "netmgr/options.h"

#include <cstring>

namespace vx::netmgr {
namespace {

constexpr int max_attempts = 4;

struct vrf_section {
    std::vector<std::string> ports;
    std::string table = "10";
};

constexpr option_table vrf_options{std::array{
    option<&vrf_section::ports>("ports"),
    option<&vrf_section::table>("table"),
}};

constexpr uci_param_schema vrf_schema{.params = vrf_options.policy, .chained = with_device_options};

class vrf_device final : public master_device {
public:
    using master_device::master_device;

    config_change reload(blob_attr next) override { return compare_options("Vrf", next); }

    void configure() override {
        section_ = vrf_options.parse(config);
        set_ports(section_.ports, false);
    }

    void dump_info(blob_buf& buf) override {
        device::dump_info(buf);
        dump_ports(buf, "vrf-members");
    }

private:
    sys_result<> create_link() override {
        const auto table = system_resolve_rt_table(section_.table);
        if (!table) {
            ZUVIDI_TRACE(DEVICE, "Failed to resolve routing table: %s", section_.table.c_str());
            return std::unexpected{EINVAL};
        }
        delete_kernel_device(*this);
        return system_vrf_add(kernel, name, *table);
    }

    void delete_link() override { system_link_del(kernel, name); }

    [[nodiscard]] bool holds(const device& member) const {
        return system_if_state(kernel, member.ifname).master == ifindex;
    }

    sys_result<> join(port& member) override {
        const device& dev = member.dev();
        sys_result<> result;
        for (int attempt = 1; attempt <= max_attempts; ++attempt) {
            result = holds(dev) ? sys_result<>{} : system_if_set_master(kernel, dev.ifindex, ifindex);
            if (result)
                return result;
            ZUVIDI_TRACE(SYSTEM, "Failed to add device '%s' to vrf '%s' (tries=%d): %s", dev.ifname.c_str(),
                         name.c_str(), attempt, std::strerror(result.error()));
        }
        ZUVIDI_TRACE(DEVICE, "Vrf device %s could not be added", dev.ifname.c_str());
        return result;
    }

    void leave(port& member) override {
        if (holds(member.dev()))
            system_if_set_master(kernel, member.dev().ifindex, 0);
    }

    void port_joined(port& member) override { report_bounce(member.dev()); }
    void port_left(port& member) override { report_bounce(member.dev()); }

    // On its way in or out the kernel takes a port down and up, which costs the interfaces on it their routes.
    static void report_bounce(device& member) {
        if (!member.present || member.active < 2)
            return;
        device_raise_event(member, device_event::down);
        device_raise_event(member, device_event::up);
    }

    vrf_section section_;
};

} // namespace

device_type vrf_device_type() {
    return device_type_of<vrf_device>("vrf", &vrf_schema, "vrf");
}

} // namespace vx::netmgr
