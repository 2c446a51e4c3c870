// Devices without ports that the daemon creates in the kernel when they are claimed, and deletes when they are
// released.
#pragma once

#include "netmgr/device/device.h"
#include "netmgr/kernel/virtual_link.h"

namespace vx::netmgr {

// Deletes the kernel's device of this name, if there is one: the daemon's own, or one that an earlier run left behind.
void delete_kernel_device(device& dev);

class virtual_device : public device {
public:
    using device::device;

    // Any change restarts the device.
    [[nodiscard]] config_change reload(blob_attr next) override;
    void config_init() override { __device_set_present(*this, true); }
    [[nodiscard]] sys_result<> bring_up() override;
    void take_down() override;

protected:
    [[nodiscard]] virtual sys_result<> create_link() = 0;
    // For the type's trace.
    virtual void changing_state(bool /*up*/) {}
};

// Stands on a base device: it is present while that is, and claims it while it is up itself.
class stacked_device : public virtual_device {
public:
    using virtual_device::virtual_device;

    void config_init() override;
    [[nodiscard]] sys_result<> bring_up() override;
    void take_down() override;

protected:
    [[nodiscard]] virtual std::string_view base_name() const = 0;

    // Only while the device is present.
    [[nodiscard]] const device& base() const { return *base_.dev; }
    [[nodiscard]] lower_link base_link() const { return {base().ifname, base().ifindex}; }

private:
    void on_base_event(device_event event);

    device_user base_{bind<&stacked_device::on_base_event>(this)};
};

} // namespace vx::netmgr
