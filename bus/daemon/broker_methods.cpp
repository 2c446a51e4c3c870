// The methods of the daemon's own objects: events, access lists and the monitor.
#include "bus/daemon/broker.h"

#include "core/blobmsg.h"

namespace vx::ravad {
namespace {

constexpr blobmsg_policy_entry register_policy[] = {{"object", BLOBMSG_TYPE_INT32}, {"pattern", BLOBMSG_TYPE_STRING}};
constexpr blobmsg_policy_entry send_policy[] = {{"id", BLOBMSG_TYPE_STRING}, {"data", BLOBMSG_TYPE_TABLE}};

constexpr std::string_view reserved_event_prefix = "ubus.";

} // namespace

ubus_status_code broker::invoke_daemon(client& sender, const received_message& message) {
    const uint32_t id = message.attributes.number(UBUS_ATTR_OBJID);
    const std::string_view method = message.attributes.text(UBUS_ATTR_METHOD);

    if (id == UBUS_SYSTEM_OBJECT_EVENT && method == "register")
        return register_listener(sender, message.attributes[UBUS_ATTR_DATA]);
    if (id == UBUS_SYSTEM_OBJECT_EVENT && method == "send")
        return send_event(sender, message);
    if (id == UBUS_SYSTEM_OBJECT_ACL && method == "query")
        return query_access_lists(sender, message);
    if (id == UBUS_SYSTEM_OBJECT_MONITOR)
        return control_monitor(sender, method);
    return UBUS_STATUS_INVALID_COMMAND;
}

ubus_status_code broker::register_listener(const client& sender, blob_attr arguments) {
    const auto [id, written] = blobmsg_fields(register_policy, arguments);
    if (!id || !written)
        return UBUS_STATUS_INVALID_ARGUMENT;
    if (blobmsg_get_u32(id) < ubus_first_dynamic_id)
        return UBUS_STATUS_PERMISSION_DENIED;
    const auto listener = own_object(sender, blobmsg_get_u32(id));
    if (!listener)
        return listener.error();

    const auto pattern = name_pattern::parse(blobmsg_get_string(written));
    if (blobmsg_get_string(written).empty() || !access_.allows(sender.who, access_kind::listen, pattern))
        return UBUS_STATUS_PERMISSION_DENIED;
    events_.listen(**listener, pattern);
    return UBUS_STATUS_OK;
}

ubus_status_code broker::send_event(const client& sender, const received_message& message) {
    const auto [id, data] = blobmsg_fields(send_policy, message.attributes[UBUS_ATTR_DATA]);
    if (!id || !data)
        return UBUS_STATUS_INVALID_ARGUMENT;
    const std::string_view name = blobmsg_get_string(id);
    if (name.starts_with(reserved_event_prefix) || !access_.allows(sender.who, access_kind::send, {name}))
        return UBUS_STATUS_PERMISSION_DENIED;
    events_.send(&sender, name, message.container.part(blobmsg_data(data)));
    return UBUS_STATUS_OK;
}

ubus_status_code broker::query_access_lists(client& sender, const received_message& message) const {
    blob_buf attributes;
    blob_put_u32(attributes, UBUS_ATTR_OBJID, UBUS_SYSTEM_OBJECT_ACL);
    {
        const blob_nest data{attributes, blob_nest_start(attributes, UBUS_ATTR_DATA)};
        blobmsg_add_u32(attributes, "seq", access_.generation());
        const auto entries = blobmsg_array(attributes, "acl");
        for (const object& owned : sender.objects) {
            if (owned.path)
                access_.describe(*owned.path, attributes);
        }
    }

    outgoing_message answer{message.reply(UBUS_MSG_DATA), attributes};
    if (!answer.fits())
        return UBUS_STATUS_INVALID_ARGUMENT;
    sender.send(std::move(answer));
    return UBUS_STATUS_OK;
}

ubus_status_code broker::control_monitor(client& sender, std::string_view method) {
    if (sender.who.uid != 0 || sender.who.gid != 0)
        return UBUS_STATUS_PERMISSION_DENIED;
    if (method == "add")
        monitors_.add(sender);
    else if (method == "remove")
        monitors_.remove(sender);
    else
        return UBUS_STATUS_METHOD_NOT_FOUND;
    return UBUS_STATUS_OK;
}

} // namespace vx::ravad
