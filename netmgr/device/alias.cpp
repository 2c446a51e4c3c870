// An alias stands for whatever device an interface has at the moment, and is present while that interface is up.

#include "netmgr/device/registry.h"
#include "netmgr/device/types.h"

namespace vx::netmgr {
namespace {

class alias_device final : public device {
public:
    explicit alias_device(const device_origin& origin) : device{origin} { target_.alias = true; }

    // Without a target the name and index of the last one stay, for the users that are still cleaning up on it.
    void bind_to(device* target) {
        if (target == target_.dev || target == this)
            return;
        __device_set_present(*this, false);
        device_remove_user(target_);
        device_set_link(*this, false);
        if (target)
            __device_add_user(target_, *target);
    }

    sys_result<> bring_up() override { return device_claim(target_); }
    void take_down() override { device_release(target_); }
    void check_state(const link_state& /*state*/) override {}

private:
    void on_target_event(device_event event) {
        const device& target = *target_.dev;
        device_set_ifname(*this, target.ifname);
        device_set_ifindex(*this, target.ifindex);
        if (event == device_event::add || event == device_event::remove)
            __device_set_present(*this, event == device_event::add);
        else if (event == device_event::link_up || event == device_event::link_down || event == device_event::auth_up)
            device_set_link(*this, target.link_usable());
        else if (event == device_event::ipv6_mtu_reset)
            device_raise_event(*this, event);
    }

    device_user target_{bind<&alias_device::on_target_event>(this)};
};

// Only aliases have names that begin with the mark.
alias_device* as_alias(device* dev) {
    return static_cast<alias_device*>(dev);
}

} // namespace

device_type alias_device_type() {
    return device_type_of<alias_device>("Network alias", nullptr);
}

device* get_alias_device(device_registry& registry, std::string_view name) {
    if (device* known = registry.find(name))
        return known;

    alias_device* alias = as_alias(registry.make(*registry.alias_type, name));
    const auto followed = registry.find_interface ? registry.find_interface(name.substr(1)) : std::nullopt;
    if (followed && followed->up)
        alias->bind_to(followed->l3_device);
    return alias;
}

void alias_notify_device(device_registry& registry, std::string_view interface, device* target) {
    if (alias_device* alias = as_alias(registry.find(concat(alias_mark, interface))))
        alias->bind_to(target);
}

void alias_bind(device_registry& registry, std::string_view interface, device* target) {
    alias_device* alias = as_alias(get_alias_device(registry, concat(alias_mark, interface)));
    alias->kept = target != nullptr;
    alias->bind_to(target);
    registry.schedule_cleanup();
}

} // namespace vx::netmgr
