// Inside the library: offers every object on the bus, present or new, to the subscribers that choose their own targets.
#pragma once

#include "bus/client/events.h"
#include "bus/client/notify.h"

namespace vx {

class ubus_auto_subscriptions : pinned {
public:
    explicit ubus_auto_subscriptions(ubus_link& link) : link_{link} {}

    // For both, the caller has a hold on the link.
    void add(ubus_subscriber_object& subscriber);
    void renew();

private:
    static constexpr uint32_t everyone = 0; // in place of a subscriber's id

    void survey(uint32_t subscriber);
    void on_object_added(zstring_view event, blob_attr data);
    void offer(uint32_t subscriber, uint32_t target, zstring_view path);

    ubus_link& link_;
    safe_list<ubus_subscriber_object, ubus_auto_subscriptions> subscribers_;
    ubus_event_listener listener_{bind<&ubus_auto_subscriptions::on_object_added>(this)};
    uint32_t listening_as_ = 0; // a listener that has got a new id has lost its pattern
};

} // namespace vx
