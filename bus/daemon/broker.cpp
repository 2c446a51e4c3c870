// Clients coming and going, and the way of a message to its handler.
#include "bus/daemon/broker.h"

#include "core/blobmsg.h"

namespace vx::ravad {

void broker::add_client(unique_fd socket, credentials who) {
    client_host& host = *this;
    client* added = clients_.add(
        [&](uint32_t id) { return std::make_unique<client>(host, id, std::move(who), std::move(socket)); });
    if (added)
        added->send({{.type = UBUS_MSG_HELLO, .peer = added->id}, blob_buf{}});
}

void broker::on_closed(client& gone) {
    monitors_.remove(gone);
    while (object* owned = gone.objects.first())
        registry_.remove(*owned);
    clients_.erase(gone.id);
}

void broker::load_access_lists(std::string_view directory) {
    if (!access_.load(directory))
        return;
    blob_buf data;
    blobmsg_add_u32(data, "sequence", access_.generation());
    events_.raise(ubus_event_acl_sequence, data);
}

void broker::on_sending(const client& receiver, const outgoing_message& message) {
    monitors_.copy(receiver, monitor_list::direction::sent, message.header(), message.pieces(), ubus_header_size);
}

void broker::on_message(client& sender, received_message& message) {
    monitors_.copy(sender, monitor_list::direction::received, message.header, {message.container.view()}, 0);
    if (message.header.type != UBUS_MSG_INVOKE && message.header.type != UBUS_MSG_STATUS)
        message.fd.reset();

    const outcome status = dispatch(sender, message);
    message.fd.reset();
    if (status)
        sender.send(status_message(message.header, *status));
}

broker::outcome broker::dispatch(client& sender, received_message& message) {
    switch (message.header.type) {
    case UBUS_MSG_STATUS:
    case UBUS_MSG_DATA:
        return route_reply(sender, message);
    case UBUS_MSG_PING:
        sender.send({message.reply(UBUS_MSG_DATA), message.container});
        return UBUS_STATUS_OK;
    case UBUS_MSG_LOOKUP:
        return start_lookup(sender, message);
    case UBUS_MSG_INVOKE:
        return invoke(sender, message);
    case UBUS_MSG_ADD_OBJECT:
        return add_object(sender, message);
    case UBUS_MSG_REMOVE_OBJECT:
        return remove_object(sender, message);
    case UBUS_MSG_SUBSCRIBE:
    case UBUS_MSG_UNSUBSCRIBE:
        return change_subscription(sender, message);
    case UBUS_MSG_NOTIFY:
        return notify(sender, message);
    default:
        return UBUS_STATUS_INVALID_COMMAND;
    }
}

} // namespace vx::ravad
