#include "netmgr/device/bus_object.h"

#include "netmgr/device/types.h"

namespace vx::netmgr {
namespace {

constexpr blobmsg_policy_entry status_policy[] = {{"name", BLOBMSG_TYPE_STRING}};

constexpr blobmsg_policy_entry alias_policy[] = {{"alias", BLOBMSG_TYPE_ARRAY}, {"device", BLOBMSG_TYPE_STRING}};

constexpr blobmsg_policy_entry state_policy[] = {
    {"name", BLOBMSG_TYPE_STRING},
    {"defer", BLOBMSG_TYPE_BOOL},
    {"auth_status", BLOBMSG_TYPE_BOOL},
    {"auth_vlans", BLOBMSG_TYPE_ARRAY},
};

} // namespace

device_bus_object::device_bus_object(device_registry& registry)
    : object{"network.device",
             {
                 {"status", bind<&device_bus_object::status>(this), status_policy},
                 {"set_alias", bind<&device_bus_object::set_alias>(this), alias_policy},
                 {"set_state", bind<&device_bus_object::set_state>(this), state_policy},
                 {"stp_init", bind<&device_bus_object::stp_init>(this)},
             }},
      registry_{registry} {
    registry_.notify = [this](std::string_view type, blob_attr message, milliseconds timeout) {
        if (object.has_subscribers())
            ubus_notify(object, type, message, timeout);
    };
}

device_bus_object::~device_bus_object() {
    registry_.notify = nullptr;
}

ubus_status_code device_bus_object::status(ubus_incoming_request& request, blob_attr message) {
    const auto [name] = blobmsg_fields(status_policy, message);
    blob_buf reply;
    if (name) {
        device* dev = __device_get(registry_, blobmsg_get_string(name), device_lookup::existing);
        if (!dev)
            return UBUS_STATUS_INVALID_ARGUMENT;
        device_dump_status(*dev, reply);
        return ubus_send_reply(request, reply.head());
    }

    for (device* dev : registry_.all()) {
        if (!dev->present)
            continue;
        const auto table = blobmsg_table(reply, dev->name);
        device_dump_status(*dev, reply);
    }
    return ubus_send_reply(request, reply.head());
}

// Without a device the aliases are unbound.
ubus_status_code device_bus_object::set_alias(ubus_incoming_request& /*request*/, blob_attr message) {
    const auto [aliases, name] = blobmsg_fields(alias_policy, message);
    if (!aliases || !blobmsg_check_attr_list(aliases, BLOBMSG_TYPE_STRING))
        return UBUS_STATUS_INVALID_ARGUMENT;

    device* target = name ? __device_get(registry_, blobmsg_get_string(name), device_lookup::create) : nullptr;
    if (name && !target)
        return UBUS_STATUS_NOT_FOUND;
    for (const std::string& alias : blobmsg_get_strings(aliases))
        alias_bind(registry_, std::string_view{alias}.substr(alias.starts_with(alias_mark) ? 1 : 0), target);
    return UBUS_STATUS_OK;
}

ubus_status_code device_bus_object::set_state(ubus_incoming_request& /*request*/, blob_attr message) {
    const auto [name, defer, auth_status, auth_vlans] = blobmsg_fields(state_policy, message);
    if (!name)
        return UBUS_STATUS_INVALID_ARGUMENT;
    device* dev = __device_get(registry_, blobmsg_get_string(name), device_lookup::existing);
    if (!dev)
        return UBUS_STATUS_NOT_FOUND;

    if (defer) {
        dev->deferred = blobmsg_get_bool(defer);
        device_refresh_present(*dev);
    }
    if (auth_status || auth_vlans)
        device_set_auth_status(*dev, blobmsg_get_bool(auth_status, dev->auth_status), blobmsg_get_strings(auth_vlans));
    return UBUS_STATUS_OK;
}

ubus_status_code device_bus_object::stp_init(ubus_incoming_request& /*request*/, blob_attr /*message*/) {
    for (device* dev : registry_.all())
        dev->stp_init();
    return UBUS_STATUS_OK;
}

} // namespace vx::netmgr
