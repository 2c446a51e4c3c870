// What bridges, bonds and VRFs have in common: ports, which come from the configuration or are added at run time.
//
// Such a device is present while one of its ports is, or while it is forced to be. Being up, it claims each present
// port and makes it a member in the kernel; a port that the kernel refuses gets one more try a moment later.
#pragma once

#include "core/uloop.h"
#include "netmgr/device/device.h"

#include <list>

namespace vx::netmgr {

class master_device : public device {
public:
    using device::device;

    // Makes the device present without a port, so that it can be up before the first one is added.
    virtual void prepare();
    // `vlans` are for a bridge: "10", "20-29", "30:u". Adding a port again replaces them.
    void add_hotplug_port(device& member, std::vector<std::string> vlans);
    // False when the device was not added that way.
    bool remove_hotplug_port(const device& member);

    // As opposed to a bond or a VRF.
    [[nodiscard]] virtual bool is_bridge() const { return false; }

    [[nodiscard]] master_device* as_master() override { return this; }
    void config_init() override;
    [[nodiscard]] sys_result<> bring_up() override;
    void take_down() override;

protected:
    struct port {
        device_user user;
        std::string configured_as; // the name in the list of ports, if it is there
        bool hotplug = false;
        std::vector<std::string> hotplug_vlans;

        bool present = false;
        bool failed = false;
        bool joined = false; // a member in the kernel

        [[nodiscard]] device& dev() const { return *user.dev; }
    };

    // For configure(). Ports that are no longer named go at once, so that another device can take them.
    void set_ports(std::vector<std::string> names, bool may_be_empty);
    // For reload(): `label` names the type in the traces. The list of ports is the first option of the schema.
    [[nodiscard]] config_change compare_options(const char* label, blob_attr next) const;
    void dump_ports(blob_buf& buf, std::string_view array_name) const;
    [[nodiscard]] bool link_exists() const { return link_exists_; }

    void enable_port(port& member);
    // Out of the kernel's device, but still claimed.
    void withdraw_port(port& member);

    [[nodiscard]] virtual sys_result<> create_link() = 0;
    virtual void delete_link() = 0;
    // The port is claimed. One that may not join yet stays so, and up.
    [[nodiscard]] virtual bool may_join(const port& /*member*/) const { return true; }
    // For types whose ports would have to go down to join. Some drivers miss the carrier for good when a link is taken
    // down right after it came up.
    [[nodiscard]] virtual bool joins_while_down() const { return false; }
    [[nodiscard]] virtual sys_result<> join(port& member) = 0;
    virtual void leave(port& member) = 0;
    virtual void port_joined(port& /*member*/) {}
    virtual void port_left(port& /*member*/) {}
    // Its authorisation or its VLANs may have changed.
    virtual void port_changed(port& /*member*/) {}
    // The ports have joined, and the link is about to come up.
    virtual void before_link_up() {}
    [[nodiscard]] virtual milliseconds retry_delay() const { return 100ms; }

    std::list<port> ports_;

private:
    [[nodiscard]] port* find_port(const device& member);
    port& find_or_add_port(device& member);
    void drop_port(port& member);
    void disable_port(port& member);
    void on_port_event(port& member, device_event event);
    [[nodiscard]] bool has_purpose() const;
    void port_lost();
    void dismantle();
    void update_presence();
    void retry_ports();

    std::vector<std::string> port_names_;
    bool may_be_empty_ = false;
    bool prepared_ = false;
    bool link_exists_ = false;
    bool retrying_ = false;
    uloop_timeout retry_timer_{bind<&master_device::retry_ports>(this)};
};

} // namespace vx::netmgr
