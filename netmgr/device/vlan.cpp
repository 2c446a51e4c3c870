// VLAN devices: those of the types "8021q" and "8021ad", and those that a name such as "eth0.10" implies.

#include "netmgr/device/settings.h"
#include "netmgr/device/types.h"
#include "netmgr/device/virtual.h"
#include "netmgr/log.h"
#include "netmgr/options.h"

namespace vx::netmgr {
namespace {

struct vlan_section {
    std::string ifname;
    std::string vid = "1"; // a number, or the base bridge's name for a VLAN
    std::vector<qos_mapping> ingress;
    std::vector<qos_mapping> egress;
};

// Each element is "from:to"; others are skipped.
std::optional<std::vector<qos_mapping>> read_mappings(blob_attr array) {
    std::vector<qos_mapping> mappings;
    for (const std::string& text : blobmsg_get_strings(array)) {
        const auto [from_text, to_text] = split_once(text, ':');
        const auto from = parse_number<uint32_t>(from_text);
        const auto to = parse_number<uint32_t>(to_text.value_or(""));
        if (from && to)
            mappings.push_back({*from, *to});
    }
    return mappings;
}

void dump_mappings(blob_buf& buf, std::string_view name, std::span<const qos_mapping> mappings) {
    const auto array = blobmsg_array(buf, name);
    for (const auto& [from, to] : mappings) {
        const auto table = blobmsg_table(buf);
        blobmsg_add_u32(buf, "from", from);
        blobmsg_add_u32(buf, "to", to);
    }
}

constexpr option_table vlan_options{std::array{
    option<&vlan_section::ifname>("ifname").hidden(),
    option<&vlan_section::vid>("vid").hidden(),
    option<&vlan_section::ingress, read_mappings>("ingress_qos_mapping", BLOBMSG_TYPE_ARRAY),
    option<&vlan_section::egress, read_mappings>("egress_qos_mapping", BLOBMSG_TYPE_ARRAY),
}};

constexpr uci_param_schema vlan_schema{.params = vlan_options.policy, .chained = with_device_options};

class vlan_device : public stacked_device {
public:
    using stacked_device::stacked_device;

    void configure() override { section_ = vlan_options.parse(config); }

    // The bridge may have given the name to another VLAN.
    void config_init() override {
        stacked_device::config_init();
        if (is_up && id() != created_id_)
            device_begin_restart(*this);
    }

    void dump_info(blob_buf& buf) override {
        blobmsg_add_string(buf, "parent", base().ifname);
        device::dump_info(buf);
        blobmsg_add_u32(buf, "vid", id().value_or(0));
        dump_mappings(buf, "ingress_qos_mapping", section_.ingress);
        dump_mappings(buf, "egress_qos_mapping", section_.egress);
    }

protected:
    vlan_section section_;

private:
    [[nodiscard]] std::string_view base_name() const override { return section_.ifname; }

    [[nodiscard]] std::optional<uint16_t> id() const {
        const auto number = parse_number<uint16_t>(section_.vid, any_base);
        return number ? number : base().find_vlan_alias(section_.vid);
    }

    sys_result<> create_link() override {
        created_id_ = id();
        if (!created_id_)
            return std::unexpected{EINVAL};
        const uint16_t protocol = type.name == "8021ad" ? ETH_P_8021AD : ETH_P_8021Q;
        return system_vlandev_add(kernel, name, base_link(),
                                  {protocol, *created_id_, section_.ingress, section_.egress});
    }

    void changing_state(bool up) override { ZUVIDI_TRACE(SYSTEM, "vlandev_set_state(%s, %u)", name.c_str(), up); }

    std::optional<uint16_t> created_id_;
};

class implicit_vlan_device final : public vlan_device {
public:
    using vlan_device::vlan_device;

    void configure() override {
        const size_t dot = name.rfind('.');
        section_ = {.ifname = name.substr(0, dot), .vid = name.substr(dot + 1)};
    }

    void dump_info(blob_buf& buf) override { system_if_dump_info(kernel, ifname, buf); }
};

} // namespace

device_type implicit_vlan_device_type() {
    return device_type_of<implicit_vlan_device>("VLAN", &device_schema);
}

device_type vlan_8021q_device_type() {
    return device_type_of<vlan_device>("8021q", &vlan_schema);
}

device_type vlan_8021ad_device_type() {
    return device_type_of<vlan_device>("8021ad", &vlan_schema);
}

} // namespace vx::netmgr
