// A further Ethernet address on a base device, as a device of its own.

#include "netmgr/device/settings.h"
#include "netmgr/device/types.h"
#include "netmgr/device/virtual.h"
#include "netmgr/log.h"
#include "netmgr/options.h"

#include <linux/if_link.h>

namespace vx::netmgr {
namespace {

struct macvlan_section {
    std::string ifname;
    // Stays unset when the option is missing or read_mode does not know the word, and goes to
    // system_macvlan_add like that.
    std::optional<uint32_t> mode;
};

// The word must match exactly: "vepa" gives MACVLAN_MODE_VEPA, while "VEPA" matches no entry and
// gives nullopt.
std::optional<uint32_t> read_mode(blob_attr value) {
    static constexpr std::pair<std::string_view, uint32_t> modes[] = {{"private", MACVLAN_MODE_PRIVATE},
                                                                      {"vepa", MACVLAN_MODE_VEPA},
                                                                      {"bridge", MACVLAN_MODE_BRIDGE},
                                                                      {"passthru", MACVLAN_MODE_PASSTHRU}};
    for (const auto& [name, mode] : modes) {
        if (name == blobmsg_get_string(value))
            return mode;
    }
    return std::nullopt;
}

constexpr option_table macvlan_options{std::array{
    option<&macvlan_section::ifname>("ifname").hidden(),
    option<&macvlan_section::mode, read_mode>("mode", BLOBMSG_TYPE_STRING).hidden(),
}};

constexpr uci_param_schema macvlan_schema{.params = macvlan_options.policy, .chained = with_device_options};

class macvlan_device final : public stacked_device {
public:
    using stacked_device::stacked_device;

    // Has to run before base_name() is asked, which reads the section stored here.
    void configure() override { section_ = macvlan_options.parse(config); }

    void dump_info(blob_buf& buf) override {
        // This is the base's name in the kernel, which for an alias differs from the configured
        // `ifname`.
        blobmsg_add_string(buf, "parent", base().ifname);
        device::dump_info(buf);
    }

private:
    [[nodiscard]] std::string_view base_name() const override { return section_.ifname; }

    sys_result<> create_link() override {
        // Mode and address are handed over with the creation itself, not set on the finished link.
        return system_macvlan_add(kernel, name, base_link(), {section_.mode, settings.macaddr});
    }

    void changing_state(bool up) override { ZUVIDI_TRACE(SYSTEM, "macvlan_set_state(%s, %u)", name.c_str(), up); }

    macvlan_section section_;
};

} // namespace

// The type keeps a pointer to the schema, which is a constant with static lifetime.
device_type macvlan_device_type() {
    return device_type_of<macvlan_device>("macvlan", &macvlan_schema);
}

} // namespace vx::netmgr
