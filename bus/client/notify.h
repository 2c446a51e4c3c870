// Notifications: calls from an object to all that have subscribed to it, which may answer like any method.
#pragma once

#include "bus/client/call.h"
#include "bus/client/object.h"

#include <vector>

namespace vx {

class ubus_auto_subscriptions;

// --- Subscribing ---

class VX_EXPORT ubus_subscriber_object : public ubus_registered_object, public safe_list_node<ubus_auto_subscriptions> {
public:
    using remove_callback = delegate<void(uint32_t target)>;
    using new_object_callback = delegate<bool(zstring_view path)>;

    explicit ubus_subscriber_object(ubus_handler notify = {}, remove_callback remove = {},
                                    new_object_callback new_object = {});

    ubus_handler on_notify;    // `request.method` is the notification's type
    remove_callback on_remove; // a target has gone
    // When set before registering, it is asked about every object that exists or appears, and true subscribes to it.
    new_object_callback on_new_object;

private:
    friend class ubus_auto_subscriptions;

    void target_removed(uint32_t target) override;
    void left_bus() override { chosen_targets_.clear(); }

    std::vector<uint32_t> chosen_targets_; // an object may show up in a lookup and in an event
};

VX_EXPORT ubus_status_code ubus_register_subscriber(ubus_connection& bus, ubus_subscriber_object& subscriber);

// The target must belong to another connection. Subscribing twice delivers everything twice.
VX_EXPORT ubus_status_code ubus_subscribe(ubus_subscriber_object& subscriber, uint32_t target);
VX_EXPORT ubus_status_code ubus_unsubscribe(ubus_subscriber_object& subscriber, uint32_t target);

// --- Notifying ---

// As a time limit: the subscribers are not to answer, and nothing is waited for.
inline constexpr milliseconds ubus_no_reply = -1ms;

// UBUS_STATUS_INVALID_ARGUMENT for an object that is not on the bus.
VX_EXPORT ubus_status_code ubus_notify(ubus_registered_object& object, std::string_view type, blob_attr message,
                                       milliseconds timeout = ubus_no_reply);

// Collects the answers of the first 16 subscribers, and completes with UBUS_STATUS_OK whatever they are.
class VX_EXPORT ubus_notify_tracker : public ubus_pending_request {
public:
    static constexpr size_t max_subscribers = 16;

    using ubus_pending_request::ubus_pending_request;

    delegate<void(unsigned index, ubus_status_code status)> on_status; // subscribers count from 1

private:
    friend ubus_status_code ubus_notify_async(ubus_registered_object&, std::string_view, blob_attr,
                                              ubus_notify_tracker&);

    [[nodiscard]] bool expects(uint32_t peer) const override { return index_of(peer).has_value(); }
    std::optional<ubus_status_code> absorb_status(uint32_t peer, const ubus_attributes& reply) override;
    void report_status() override;
    [[nodiscard]] std::optional<unsigned> index_of(uint32_t peer) const;

    std::array<std::optional<uint32_t>, 1 + max_subscribers> outstanding_; // who has yet to answer; 0 is the daemon
    unsigned last_index_ = 0;
    ubus_status_code last_status_ = UBUS_STATUS_OK;
};

VX_EXPORT ubus_status_code ubus_notify_async(ubus_registered_object& object, std::string_view type, blob_attr message,
                                             ubus_notify_tracker& tracker);

} // namespace vx
