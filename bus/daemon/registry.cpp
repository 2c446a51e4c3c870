#include "bus/daemon/registry.h"

#include "core/blobmsg.h"

namespace vx::ravad {
namespace {

void report_activity(object& target) {
    blob_buf attributes;
    blob_put_u32(attributes, UBUS_ATTR_OBJID, target.id);
    blob_put_u8(attributes, UBUS_ATTR_ACTIVE, target.subscribers.empty() ? 0 : 1);
    target.owner.send({{UBUS_MSG_NOTIFY, ++target.last_seq}, attributes});
}

void report_lost_target(object& subscriber, const object& target) {
    blob_buf attributes;
    blob_put_u32(attributes, UBUS_ATTR_OBJID, subscriber.id);
    blob_put_u32(attributes, UBUS_ATTR_TARGET, target.id);
    subscriber.owner.send({{UBUS_MSG_UNSUBSCRIBE, ++subscriber.last_seq}, attributes});
}

void end_subscriptions(object& removed) {
    for (object* target : removed.targets) {
        if (std::erase(target->subscribers, &removed) > 0 && target->subscribers.empty())
            report_activity(*target);
    }
    for (object* subscriber : removed.subscribers) {
        std::erase(subscriber->targets, &removed);
        report_lost_target(*subscriber, removed);
    }
}

bool erase_first(std::vector<object*>& objects, const object& unwanted) {
    const auto found = std::ranges::find(objects, &unwanted);
    if (found == objects.end())
        return false;
    objects.erase(found);
    return true;
}

} // namespace

object* registry::add(client& owner, std::optional<std::string_view> path, std::optional<uint32_t> type_id,
                      blob_attr signature) {
    if (path && paths_.find(*path))
        return nullptr;
    object* added = objects_.add([&](uint32_t id) { return std::make_unique<object>(id, owner); });
    if (!added)
        return nullptr;

    if (type_id) {
        added->type = types_.find(*type_id);
    } else if (signature) {
        added->type = make_type(signature);
        if (!added->type) {
            objects_.erase(added->id);
            return nullptr;
        }
    }
    if (added->type)
        ++added->type->users;

    owner.objects.push_back(*added);
    if (path) {
        added->path = *path;
        paths_.insert(*added);
    }
    return added;
}

object_type* registry::make_type(blob_attr signature) {
    for (const blob_attr method : signature.children()) {
        if (!blobmsg_check_attr(method, true))
            return nullptr;
    }
    return types_.add([&](uint32_t id) { return std::make_unique<object_type>(id, blob_memdup(signature)); });
}

void registry::remove(object& removed) {
    end_subscriptions(removed);
    events_.forget(removed);
    announce(ubus_event_object_remove, removed);
    if (removed.type && --removed.type->users == 0)
        types_.erase(removed.type->id);
    objects_.erase(removed.id);
}

void registry::announce(std::string_view event, const object& about) {
    if (!about.path)
        return;
    blob_buf data;
    blobmsg_add_u32(data, "id", about.id);
    blobmsg_add_string(data, "path", *about.path);
    events_.raise(event, data);
}

void registry::subscribe(object& subscriber, object& target) {
    subscriber.targets.push_back(&target);
    target.subscribers.push_back(&subscriber);
    if (target.subscribers.size() == 1)
        report_activity(target);
}

bool registry::unsubscribe(object& subscriber, object& target) {
    if (!erase_first(subscriber.targets, target))
        return false;
    erase_first(target.subscribers, subscriber);
    if (target.subscribers.empty())
        report_activity(target);
    return true;
}

} // namespace vx::ravad
