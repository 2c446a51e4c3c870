// What scripts may do with the log, devices and interfaces.
#include "netmgr/device/master.h"
#include "netmgr/log.h"
#include "netmgr/script/api.h"

namespace vx::netmgr {
namespace {

// Kept in the VM's registry, where native functions find it.
struct daemon_handle {
    static constexpr std::string_view resource_name = "zuvidi.daemon";
    interface_registry& interfaces;
};

interface_registry& interfaces_of(uc_vm& vm) {
    return ucv_resource_data<daemon_handle>(uc_vm_registry_get(vm, daemon_handle::resource_name))->interfaces;
}

interface* find_interface(uc_vm& vm, const uc_value& name) {
    return interfaces_of(vm).find(ucv_string_get(name));
}

std::optional<bool> flag(const uc_value& object, std::string_view name) {
    const uc_value& value = ucv_object_get(object, name);
    return value.is_null() ? std::nullopt : std::optional{ucv_is_truish(value)};
}

uc_value log_text(uc_vm& /*vm*/, const uc_args& args) {
    if (args[0].is_integer() && args[1].is_string()) {
        const auto level = std::clamp<int64_t>(ucv_int64_get(args[0]), L_CRIT, L_DEBUG);
        zuvidi_log_message(static_cast<unsigned>(level), "%s", ucv_string_get(args[1]).data());
    }
    return {};
}

uc_value debug(uc_vm& /*vm*/, const uc_args& args) {
    if (args[0].is_string())
        ZUVIDI_TRACE(SYSTEM, "%s", ucv_string_get(args[0]).data());
    return {};
}

wireless_options with_flags(wireless_options wireless, const uc_value& flags) {
    wireless.enabled = flag(flags, "wireless").value_or(wireless.enabled);
    wireless.isolate = flag(flags, "wireless_isolate").value_or(wireless.isolate);
    wireless.proxyarp = flag(flags, "wireless_proxyarp").value_or(wireless.proxyarp);
    wireless.ap = flag(flags, "wireless_ap").value_or(wireless.ap);
    if (const auto isolate = flag(flags, "isolate"))
        wireless.port_isolate = isolate;
    if (const uc_value& convert = ucv_object_get(flags, "multicast_to_unicast"); convert.is_integer()) {
        const int64_t setting = ucv_int64_get(convert);
        wireless.multicast_to_unicast = setting < 0 ? std::nullopt : std::optional{setting != 0};
    }
    return wireless;
}

uc_value device_set(uc_vm& vm, const uc_args& args) {
    const uc_value& flags = args[1];
    if (!args[0].is_string() || !flags.is_object())
        return {};
    const auto mode = flag(flags, "external") == true ? device_lookup::create_external : device_lookup::create;
    device* dev =
        __device_get(interfaces_of(vm).devices, ucv_string_get(args[0]), mode, flag(flags, "check_vlan") != false);
    if (!dev)
        return {};
    device_set_wireless(*dev, with_flags(dev->wireless, flags));
    return ucv_boolean_new(true);
}

uc_value interface_get_enabled(uc_vm& vm, const uc_args& args) {
    const interface* iface = find_interface(vm, args[0]);
    if (!iface)
        return {};
    uc_value result = ucv_object_new(vm);
    ucv_object_add(result, "enabled", ucv_boolean_new(iface->autostart));
    if (const device* dev = iface->main_dev.dev; dev && dev->present)
        ucv_object_add(result, "ifindex", ucv_int64_new(dev->ifindex));
    return result;
}

uc_value interface_get_bridge(uc_vm& vm, const uc_args& args) {
    const interface* iface = find_interface(vm, args[0]);
    device* dev = iface ? iface->main_dev.dev : nullptr;
    const master_device* bridge = dev ? dev->as_master() : nullptr;
    if (!bridge || !bridge->is_bridge())
        return {};

    uc_value result = args[1].is_object() ? args[1] : ucv_object_new(vm);
    ucv_object_add(result, "bridge", ucv_string_new(bridge->ifname));
    ucv_object_add(result, "bridge-ifname", ucv_string_new(dev->ifname));
    if (const auto convert = bridge->settings.multicast_to_unicast)
        ucv_object_add(result, "multicast_to_unicast", ucv_boolean_new(*convert));
    return result;
}

uc_value handle_link(uc_vm& vm, const uc_args& args) {
    const uc_value& request = args[0];
    interface* iface = find_interface(vm, ucv_object_get(request, "name"));
    const uc_value& ifname = ucv_object_get(request, "ifname");
    const uc_value& vlan_list = ucv_object_get(request, "vlan");
    const auto vlans = vlan_list.is_null() ? std::vector<std::string>{} : strings_of(vlan_list);
    if (!iface || !ifname.is_string() || !vlans)
        return {};

    const link_request link{std::string{ucv_string_get(ifname)}, *vlans, flag(request, "link_ext") != false};
    return ucv_boolean_new(interface_handle_link(*iface, link, flag(request, "up") == true) == UBUS_STATUS_OK);
}

constexpr uc_function_entry functions[] = {
    {"log", log_text},
    {"debug", debug},
    {"device_set", device_set},
    {"interface_get_enabled", interface_get_enabled},
    {"interface_get_bridge", interface_get_bridge},
    {"interface_handle_link", handle_link},
};

} // namespace

void add_network_functions(uc_vm& vm, const uc_value& object, interface_registry& interfaces) {
    uc_vm_registry_set(vm, daemon_handle::resource_name, ucv_resource_make<daemon_handle>(vm, interfaces));
    uc_function_list_register(object, functions);
}

void call_script(uc_vm& vm, const uc_value& function, std::span<const uc_value> arguments) {
    if (uc_call(vm, function, arguments))
        return;
    uc_vm_exception_report(vm);
    uc_vm_exception_clear(vm); // no script ends the daemon
}

std::optional<std::vector<std::string>> strings_of(const uc_value& array) {
    if (!array.is_array() || !std::ranges::all_of(ucv_array_items(array), &uc_value::is_string))
        return std::nullopt;
    std::vector<std::string> strings;
    for (const uc_value& item : ucv_array_items(array))
        strings.emplace_back(ucv_string_get(item));
    return strings;
}

} // namespace vx::netmgr
