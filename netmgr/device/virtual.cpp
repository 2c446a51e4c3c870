#include "netmgr/device/virtual.h"

#include "netmgr/device/registry.h"

namespace vx::netmgr {

void delete_kernel_device(device& dev) {
    if (system_if_resolve(dev.kernel, dev.name) != 0)
        system_link_del(dev.kernel, dev.name);
    device_resolve(dev);
}

config_change virtual_device::reload(blob_attr next) {
    return uci_blob_check_equal(config, next, *type.schema) ? config_change::applied : config_change::restart;
}

sys_result<> virtual_device::bring_up() {
    changing_state(true);
    delete_kernel_device(*this);
    const auto result = create_link().and_then([this] {
        device_resolve(*this);
        return device::bring_up();
    });
    if (!result)
        delete_kernel_device(*this);
    return result;
}

void virtual_device::take_down() {
    changing_state(false);
    device::take_down();
    delete_kernel_device(*this);
}

void stacked_device::config_init() {
    device* named = base_name().empty() ? nullptr : __device_get(registry, base_name(), device_lookup::create);
    if (named == base_.dev)
        return;
    __device_set_present(*this, false);
    device_remove_user(base_);
    if (named && named != this)
        __device_add_user(base_, *named);
}

sys_result<> stacked_device::bring_up() {
    const auto result = device_claim(base_).and_then([this] { return virtual_device::bring_up(); });
    if (!result)
        device_release(base_);
    return result;
}

void stacked_device::take_down() {
    virtual_device::take_down();
    device_release(base_);
}

void stacked_device::on_base_event(device_event event) {
    if (event == device_event::add || event == device_event::remove)
        __device_set_present(*this, event == device_event::add);
}

} // namespace vx::netmgr
