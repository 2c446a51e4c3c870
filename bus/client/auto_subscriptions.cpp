#include "bus/client/auto_subscriptions.h"

#include "bus/client/link.h"

namespace vx {
namespace {

constexpr blobmsg_policy_entry object_policy[] = {{"id", BLOBMSG_TYPE_INT32}, {"path", BLOBMSG_TYPE_STRING}};

} // namespace

void ubus_auto_subscriptions::add(ubus_subscriber_object& subscriber) {
    subscribers_.push_back(subscriber);
    survey(subscriber.id());
}

void ubus_auto_subscriptions::renew() {
    if (!subscribers_.empty())
        survey(everyone);
}

// Listens before it looks, so that no object can appear in between.
void ubus_auto_subscriptions::survey(uint32_t subscriber) {
    const bool listening = listener_.id() != 0 && listener_.id() == listening_as_;
    if (!listening && link_.owner && ubus_register_event_handler(*link_.owner, listener_, ubus_event_object_add) == 0)
        listening_as_ = listener_.id();
    if (link_.owner)
        ubus_lookup(*link_.owner, {},
                    [&](const ubus_lookup_result& object) { offer(subscriber, object.id, object.path); });
}

void ubus_auto_subscriptions::on_object_added(zstring_view /*event*/, blob_attr data) {
    const auto [id, path] = blobmsg_fields(object_policy, data);
    if (id && path)
        offer(everyone, blobmsg_get_u32(id), blobmsg_get_string(path));
}

void ubus_auto_subscriptions::offer(uint32_t subscriber, uint32_t target, zstring_view path) {
    subscribers_.for_each([&](ubus_subscriber_object& each) {
        const uint32_t id = each.id();
        if (id == 0 || (subscriber != everyone && id != subscriber) ||
            std::ranges::contains(each.chosen_targets_, target))
            return;
        // The callback may do away with its own subscriber.
        if (!each.on_new_object || !each.on_new_object(path) || !link_.objects.has(id))
            return;
        if (ubus_subscribe(each, target) == UBUS_STATUS_OK && link_.objects.has(id))
            each.chosen_targets_.push_back(target);
    });
}

} // namespace vx
