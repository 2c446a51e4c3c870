#include "bus/client/notify.h"

#include "bus/client/link.h"

namespace vx {
namespace {

ubus_status_code change_subscription(ubus_message_type type, ubus_subscriber_object& subscriber, uint32_t target) {
    ubus_connection* bus = subscriber.connection();
    if (!bus)
        return UBUS_STATUS_INVALID_ARGUMENT;
    blob_buf attributes;
    blob_put_u32(attributes, UBUS_ATTR_OBJID, subscriber.id());
    blob_put_u32(attributes, UBUS_ATTR_TARGET, target);
    return bus->link().requests.ask_daemon(type, attributes);
}

} // namespace

// --- Subscribing ---

ubus_subscriber_object::ubus_subscriber_object(ubus_handler notify, remove_callback remove,
                                               new_object_callback new_object)
    : on_notify{notify}, on_remove{remove}, on_new_object{new_object} {
    methods.push_back({.handler = [this](ubus_incoming_request& request, blob_attr message) {
        return on_notify ? on_notify(request, message) : UBUS_STATUS_OK;
    }});
}

void ubus_subscriber_object::target_removed(uint32_t target) {
    std::erase(chosen_targets_, target);
    if (on_remove)
        on_remove(target);
}

ubus_status_code ubus_register_subscriber(ubus_connection& bus, ubus_subscriber_object& subscriber) {
    ubus_link& link = bus.link();
    const ubus_link::hold busy{link};
    const ubus_status_code status = ubus_add_object(bus, subscriber);
    if (status == UBUS_STATUS_OK && subscriber.on_new_object)
        link.auto_subscriptions.add(subscriber);
    return status;
}

ubus_status_code ubus_subscribe(ubus_subscriber_object& subscriber, uint32_t target) {
    return change_subscription(UBUS_MSG_SUBSCRIBE, subscriber, target);
}

ubus_status_code ubus_unsubscribe(ubus_subscriber_object& subscriber, uint32_t target) {
    return change_subscription(UBUS_MSG_UNSUBSCRIBE, subscriber, target);
}

// --- Notifying ---

ubus_status_code ubus_notify(ubus_registered_object& object, std::string_view type, blob_attr message,
                             milliseconds timeout) {
    if (timeout >= 0ms) {
        ubus_notify_tracker tracker;
        const ubus_status_code status = ubus_notify_async(object, type, message, tracker);
        return status == UBUS_STATUS_OK ? ubus_complete_request(tracker, timeout) : status;
    }

    ubus_connection* bus = object.connection();
    if (!bus)
        return UBUS_STATUS_INVALID_ARGUMENT;
    blob_buf attributes = ubus_call_attributes(object.id(), type, message);
    blob_put_u8(attributes, UBUS_ATTR_NO_REPLY, 1);
    return bus->link().requests.tell_daemon(UBUS_MSG_NOTIFY, attributes);
}

ubus_status_code ubus_notify_async(ubus_registered_object& object, std::string_view type, blob_attr message,
                                   ubus_notify_tracker& tracker) {
    ubus_connection* bus = object.connection();
    if (!bus)
        return UBUS_STATUS_INVALID_ARGUMENT;
    tracker.outstanding_ = {0U};
    return bus->link().requests.start(tracker, UBUS_MSG_NOTIFY, 0, ubus_call_attributes(object.id(), type, message));
}

std::optional<unsigned> ubus_notify_tracker::index_of(uint32_t peer) const {
    for (unsigned index = 0; index < outstanding_.size(); ++index) {
        if (outstanding_[index] == peer)
            return index;
    }
    return std::nullopt;
}

std::optional<ubus_status_code> ubus_notify_tracker::absorb_status(uint32_t peer, const ubus_attributes& reply) {
    last_index_ = index_of(peer).value_or(0);
    last_status_ = static_cast<ubus_status_code>(reply.number(UBUS_ATTR_STATUS));
    outstanding_[last_index_].reset();

    if (last_index_ == 0) {
        if (last_status_ != UBUS_STATUS_OK)
            return last_status_;
        size_t count = 0;
        for (const blob_attr subscriber : reply[UBUS_ATTR_SUBSCRIBERS].children()) {
            if (count < max_subscribers && blob_check_type(subscriber.payload(), BLOB_ATTR_INT32))
                outstanding_[++count] = blob_get_u32(subscriber);
        }
    }
    if (std::ranges::any_of(outstanding_, [](const auto& id) { return id.has_value(); }))
        return std::nullopt;
    return UBUS_STATUS_OK;
}

void ubus_notify_tracker::report_status() {
    if (last_index_ != 0 && on_status)
        on_status(last_index_, last_status_);
}

} // namespace vx
