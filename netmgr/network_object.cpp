#include "netmgr/network_object.h"

#include "netmgr/interface/host_route.h"
#include "netmgr/kernel/link.h"

namespace vx::netmgr {
namespace {

constexpr milliseconds restart_delay = 1s;

constexpr blobmsg_policy_entry host_route_policy[] = {
    {"target", BLOBMSG_TYPE_STRING},
    {"v6", BLOBMSG_TYPE_BOOL},
    {"interface", BLOBMSG_TYPE_STRING},
    {"exclude", BLOBMSG_TYPE_BOOL},
};
constexpr blobmsg_policy_entry dynamic_policy[] = {{"name", BLOBMSG_TYPE_STRING}};
constexpr blobmsg_policy_entry netns_policy[] = {{"jail", BLOBMSG_TYPE_STRING}, {"start", BLOBMSG_TYPE_BOOL}};

} // namespace

network_bus_object::network_bus_object(interface_registry& interfaces, configuration& config,
                                       delegate<void()> start_anew)
    : object{"network",
             {
                 {"restart", bind<&network_bus_object::restart>(this)},
                 {"reload", bind<&network_bus_object::reload>(this)},
                 {"add_host_route", bind<&network_bus_object::add_host_route>(this), host_route_policy},
                 {"get_proto_handlers", bind<&network_bus_object::get_proto_handlers>(this)},
                 {"add_dynamic", bind<&network_bus_object::add_dynamic>(this), dynamic_policy},
                 {"netns_updown", bind<&network_bus_object::netns_updown>(this), netns_policy},
             }},
      interfaces_{interfaces}, config_{config}, restart_timer_{start_anew} {}

ubus_status_code network_bus_object::restart(ubus_incoming_request& /*request*/, blob_attr /*message*/) {
    interfaces_.closing = true;
    interfaces_.for_each([](interface& iface) { interface_stop(iface); });
    uloop_timeout_set(restart_timer_, restart_delay);
    return UBUS_STATUS_OK;
}

ubus_status_code network_bus_object::reload(ubus_incoming_request& /*request*/, blob_attr /*message*/) {
    return config_.config_init_all() ? UBUS_STATUS_OK : UBUS_STATUS_NOT_FOUND;
}

ubus_status_code network_bus_object::add_host_route(ubus_incoming_request& request, blob_attr message) {
    const auto [target, v6, name, exclude] = blobmsg_fields(host_route_policy, message);
    const auto host = ip_address::parse(blobmsg_get_string(target), blobmsg_get_bool(v6) ? AF_INET6 : AF_INET);
    if (!host)
        return UBUS_STATUS_INVALID_ARGUMENT;

    const interface* through =
        interface_ip_add_target_route(interfaces_, *host, interfaces_.find(blobmsg_get_string(name)),
                                      blobmsg_get_bool(exclude) ? route_search::except : route_search::only);
    if (!through)
        return UBUS_STATUS_NOT_FOUND;

    blob_buf reply;
    blobmsg_add_string(reply, "interface", through->name);
    return ubus_send_reply(request, reply.head());
}

ubus_status_code network_bus_object::get_proto_handlers(ubus_incoming_request& request, blob_attr /*message*/) {
    blob_buf reply;
    interfaces_.protocols.dump(reply);
    return ubus_send_reply(request, reply.head());
}

ubus_status_code network_bus_object::add_dynamic(ubus_incoming_request& /*request*/, blob_attr message) {
    const auto [name] = blobmsg_fields(dynamic_policy, message);
    if (!name)
        return UBUS_STATUS_INVALID_ARGUMENT;
    interface* iface =
        interface_update(interfaces_, {.name = blobmsg_get_string(name), .config = message, .dynamic = true});
    if (!iface)
        return UBUS_STATUS_UNKNOWN_ERROR;

    interfaces_.prefixes.refresh();
    if (iface->autostart)
        interface_set_up(*iface);
    return UBUS_STATUS_OK;
}

// With a jail's name only its interfaces are touched. Without, a container's own manager hands all its devices back.
ubus_status_code network_bus_object::netns_updown(ubus_incoming_request& request, blob_attr message) {
    const auto [jail, start_field] = blobmsg_fields(netns_policy, message);
    const bool start = blobmsg_get_bool(start_field);
    if (!request.caller_fd || (start && !jail))
        return UBUS_STATUS_INVALID_ARGUMENT;

    interfaces_.for_each([&](interface& iface) {
        const interface_options& options = iface.options;
        if (jail && (options.jail.empty() || options.jail != blobmsg_get_string(jail)))
            return;
        if (!start)
            interface_set_down(iface);
        if (const device* dev = iface.main_dev.dev; dev && dev->ifindex != 0) {
            (void)system_link_netns_move(interfaces_.kernel, dev->ifindex, request.caller_fd.get(),
                                         start ? options.jail_device : options.host_device);
        }
    });
    return UBUS_STATUS_OK;
}

} // namespace vx::netmgr
