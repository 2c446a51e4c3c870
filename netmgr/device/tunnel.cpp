// An IP tunnel, from a "device" section or from a protocol's update.

#include "netmgr/kernel/tunnel.h"

#include "netmgr/device/registry.h"
#include "netmgr/device/types.h"
#include "netmgr/device/virtual.h"
#include "netmgr/options.h"

namespace vx::netmgr {
namespace {

constexpr option_table tunnel_options{std::array{
    option<&tunnel_config::mode>("mode").hidden(),
    option<&tunnel_config::remote>("remote").hidden(),
    option<&tunnel_config::local>("local").hidden(),
    option<&tunnel_config::mtu>("mtu").hidden(),
    option<&tunnel_config::df>("df").hidden(),
    option<&tunnel_config::ttl>("ttl").hidden(),
    option<&tunnel_config::tos>("tos").hidden(),
    option<&tunnel_config::link>("link").hidden(),
    option<&tunnel_config::data>("data", BLOBMSG_TYPE_TABLE).hidden(),
}};

constexpr uci_param_schema tunnel_schema{tunnel_options.policy};

class tunnel_device final : public virtual_device {
public:
    using virtual_device::virtual_device;

    // The kernel can change little about a tunnel, so any change makes a new one.
    config_change reload(blob_attr next) override { return device::reload(next); } // NOLINT(*-parent-virtual-call)
    void configure() override { tunnel_ = tunnel_options.parse(config); }

private:
    // The index of the device that carries the tunnel, or 0 to leave that to the routes.
    [[nodiscard]] sys_result<int> carrier() const {
        if (!tunnel_.link)
            return 0;
        const auto link = registry.find_interface ? registry.find_interface(*tunnel_.link) : std::nullopt;
        if (!link)
            return std::unexpected{EINVAL};
        return link->l3_device ? link->l3_device->ifindex : 0;
    }

    sys_result<> create_link() override {
        const auto result =
            carrier().and_then([this](int link) { return system_add_ip_tunnel(kernel, name, tunnel_, link); });
        if (result)
            std::ignore = system_if_apply_settings(kernel, name, {.mtu = tunnel_.mtu});
        return result;
    }

    tunnel_config tunnel_;
};

} // namespace

device_type tunnel_device_type() {
    return device_type_of<tunnel_device>("tunnel", &tunnel_schema);
}

} // namespace vx::netmgr
