// Subscriptions to the bus objects that instances watch. Their notifications become trigger events.
#pragma once

#include "bus/ubus.h"
#include "core/list.h"
#include "init/varoz/service/triggers.h"

#include <list>
#include <set>
#include <span>
#include <string>

namespace vx::init {

struct watch_entry : list_node<> {
    std::string path;
};

// The watches of one instance, in force for as long as it keeps them.
using watch_set = std::list<watch_entry>;

class object_watcher {
public:
    explicit object_watcher(trigger_engine& triggers) : triggers_{triggers} {}

    void attach(ubus_connection& bus);

    // The objects may exist already, or appear later.
    [[nodiscard]] watch_set add(std::span<const std::string> paths);

private:
    void subscribe(std::string_view path);
    void on_object_added(zstring_view name, blob_attr data);
    ubus_status_code on_notification(ubus_incoming_request& request, blob_attr message);

    trigger_engine& triggers_;
    intrusive_list<watch_entry> watches_;
    std::set<uint32_t> subscribed_; // object ids
    ubus_subscriber_object subscriber_{bind<&object_watcher::on_notification>(this),
                                       [this](uint32_t target) { subscribed_.erase(target); }};
    ubus_event_listener listener_{bind<&object_watcher::on_object_added>(this)};
};

} // namespace vx::init
