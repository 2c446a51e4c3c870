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

    [[nodiscard]] bool joins_while_down() const override { return true; }

    sys_result<> join(port& member) override {
        const device& dev = member.dev();
        sys_result<> result;
        for (int attempt = 1; attempt <= max_attempts; ++attempt) {
            result = holds(dev) ? sys_result<>{} : set_master(member, ifindex);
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
            set_master(member, 0);
    }

    // On its way in or out the kernel flushes a port's routes, so the interfaces that are on it must start anew.
    sys_result<> set_master(port& member, int master) {
        device& dev = member.dev();
        const auto change = [&] { return system_if_set_master(kernel, dev.ifindex, master); };
        return member.present && dev.active > 1 ? device_cycle(dev, change) : change();
    }

    vrf_section section_;
};

} // namespace

device_type vrf_device_type() {
    return device_type_of<vrf_device>("vrf", &vrf_schema, "vrf");
}

} // namespace vx::netmgr
