#include "init/varoz/service/watches.h"

#include "init/varoz/rules.h"

#include <algorithm>

namespace vx::init {

void object_watcher::attach(ubus_connection& bus) {
    subscribed_.clear();
    if (ubus_register_subscriber(bus, subscriber_) != UBUS_STATUS_OK)
        ulog(LOG_ERR, "failed to register ubus subscriber\n");
    if (ubus_register_event_handler(bus, listener_, "ubus.object.add") != UBUS_STATUS_OK)
        ulog(LOG_ERR, "failed to add ubus event handler\n");
    for (const watch_entry& watch : watches_)
        subscribe(watch.path);
}

watch_set object_watcher::add(std::span<const std::string> paths) {
    watch_set added;
    for (const std::string& path : paths) {
        ulog(debug(3), "watch for %s\n", path.c_str());
        watch_entry& watch = added.emplace_back();
        watch.path = path;
        watches_.push_back(watch);
        subscribe(path);
    }
    return added;
}

void object_watcher::subscribe(std::string_view path) {
    if (subscriber_.id() == 0)
        return;
    const auto id = ubus_lookup_id(*subscriber_.connection(), path);
    if (!id || subscribed_.contains(*id))
        return;

    if (const auto status = ubus_subscribe(subscriber_, *id); status == UBUS_STATUS_OK)
        subscribed_.insert(*id);
    else
        ulog(LOG_ERR, "failed to subscribe %d\n", static_cast<int>(status));
}

void object_watcher::on_object_added(zstring_view /*name*/, blob_attr data) {
    const std::string_view path = blobmsg_get_string(blobmsg_find(data, "path", BLOBMSG_TYPE_STRING));
    if (std::ranges::contains(watches_, path, &watch_entry::path))
        subscribe(path);
}

ubus_status_code object_watcher::on_notification(ubus_incoming_request& request, blob_attr message) {
    ulog(debug(3), "Received ubus notify '%s': %s\n", request.method.c_str(), as_json(message).c_str());
    triggers_.raise(request.method, message);
    return UBUS_STATUS_OK;
}

} // namespace vx::init
