// Messages that pass between clients: calls, notifications and their replies. The daemon keeps no record of them.
#include "bus/daemon/broker.h"

namespace vx::ravad {
namespace {

// A call or a notification as its receivers get it: with the sender's names, and nothing else that the sender put in.
class forwarded_call {
public:
    forwarded_call(const client& sender, const received_message& message, bool no_reply)
        : sender_{sender}, message_{message}, no_reply_{no_reply},
          data_{message.container.part(message.attributes[UBUS_ATTR_DATA].payload())} {}

    [[nodiscard]] outgoing_message to(uint32_t object_id) const {
        blob_buf attributes;
        if (no_reply_)
            blob_put_u8(attributes, UBUS_ATTR_NO_REPLY, 1);
        blob_put_u32(attributes, UBUS_ATTR_OBJID, object_id);
        blob_put_string(attributes, UBUS_ATTR_METHOD, message_.attributes.text(UBUS_ATTR_METHOD));
        blob_put_string(attributes, UBUS_ATTR_USER, sender_.who.user);
        blob_put_string(attributes, UBUS_ATTR_GROUP, sender_.who.group);

        const ubus_message_header header{UBUS_MSG_INVOKE, message_.header.seq, sender_.id};
        if (!message_.attributes[UBUS_ATTR_DATA])
            return {header, attributes};
        return {header, attributes, UBUS_ATTR_DATA, data_};
    }

private:
    const client& sender_;
    const received_message& message_;
    bool no_reply_;
    shared_bytes data_;
};

outgoing_message subscriber_list(const received_message& notification, const object& source) {
    blob_buf attributes;
    blob_put_u32(attributes, UBUS_ATTR_OBJID, source.id);
    const blob_cookie list = blob_nest_start(attributes, UBUS_ATTR_SUBSCRIBERS);
    for (const object* subscriber : source.subscribers)
        blob_put_u32(attributes, 0, subscriber->id);
    blob_nest_end(attributes, list);
    blob_put_u32(attributes, UBUS_ATTR_STATUS, UBUS_STATUS_OK);
    return {notification.reply(UBUS_MSG_STATUS), attributes};
}

bool names_object_and_method(const received_message& message) {
    return message.attributes[UBUS_ATTR_OBJID] && message.attributes[UBUS_ATTR_METHOD];
}

} // namespace

broker::outcome broker::invoke(client& sender, received_message& message) {
    if (!names_object_and_method(message))
        return UBUS_STATUS_INVALID_ARGUMENT;
    const uint32_t id = message.attributes.number(UBUS_ATTR_OBJID);
    if (is_daemon_object(id))
        return invoke_daemon(sender, message);

    const object* called = registry_.find(id);
    if (!called)
        return UBUS_STATUS_NOT_FOUND;
    const std::string_view method = message.attributes.text(UBUS_ATTR_METHOD);
    if (called->path && !access_.allows(sender.who, access_kind::access, {*called->path}, method))
        return UBUS_STATUS_PERMISSION_DENIED;

    outgoing_message call = forwarded_call{sender, message, false}.to(id);
    if (!call.fits())
        return UBUS_STATUS_INVALID_ARGUMENT;
    call.fd = std::move(message.fd);
    called->owner.send(std::move(call));
    return std::nullopt;
}

broker::outcome broker::notify(client& sender, const received_message& message) {
    if (!names_object_and_method(message))
        return UBUS_STATUS_INVALID_ARGUMENT;
    const auto found = own_object(sender, message.attributes.number(UBUS_ATTR_OBJID));
    if (!found)
        return found.error();
    const object& source = **found;

    const bool no_reply = message.attributes.flag(UBUS_ATTR_NO_REPLY);
    const forwarded_call notification{sender, message, no_reply};
    if (!notification.to(source.id).fits())
        return UBUS_STATUS_INVALID_ARGUMENT;
    if (!no_reply)
        sender.send(subscriber_list(message, source));
    for (const object* subscriber : source.subscribers)
        subscriber->owner.send(notification.to(subscriber->id));
    return std::nullopt;
}

broker::outcome broker::route_reply(const client& sender, received_message& message) {
    const ubus_message_header& header = message.header;
    const uint32_t id = message.attributes.number(UBUS_ATTR_OBJID);
    const blob_attr content = message.attributes[header.type == UBUS_MSG_DATA ? UBUS_ATTR_DATA : UBUS_ATTR_STATUS];
    client* caller = clients_.find(header.peer);

    if (content && caller && own_object(sender, id)) {
        outgoing_message reply{{header.type, header.seq, id}, message.container};
        reply.fd = std::move(message.fd);
        caller->send(std::move(reply));
    }
    return std::nullopt;
}

} // namespace vx::ravad
