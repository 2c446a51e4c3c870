// One end of a virtual Ethernet cable. The other end is a plain device, which comes and goes with this one.

#include "netmgr/device/settings.h"
#include "netmgr/device/types.h"
#include "netmgr/device/virtual.h"
#include "netmgr/log.h"
#include "netmgr/options.h"

namespace vx::netmgr {
namespace {

constexpr option_table veth_options{std::array{
    option<&veth_config::macaddr>("macaddr").hidden(),
    option<&veth_config::peer_name>("peer_name").shown_as("peer"),
    option<&veth_config::peer_macaddr>("peer_macaddr").hidden(),
}};

constexpr uci_param_schema veth_schema{.params = veth_options.policy, .chained = with_device_options};

class veth_device final : public virtual_device {
public:
    using virtual_device::virtual_device;

    void configure() override { veth_ = veth_options.parse(config); }

    void dump_info(blob_buf& buf) override {
        veth_options.dump(veth_, buf);
        device::dump_info(buf);
    }

private:
    sys_result<> create_link() override { return system_veth_add(kernel, name, veth_); }
    void changing_state(bool up) override { ZUVIDI_TRACE(SYSTEM, "veth_set_state(%s, %u)", name.c_str(), up); }

    veth_config veth_;
};

} // namespace

device_type veth_device_type() {
    return device_type_of<veth_device>("veth", &veth_schema);
}

} // namespace vx::netmgr
