// Requests about objects: listing, adding, removing and subscribing.
#include "bus/daemon/broker.h"

#include "core/blobmsg.h"

namespace vx::ravad {
namespace {

// A lookup remembers a path and not an object, since objects come and go while it is parked.
object* next_to_list(const registry::path_index& paths, const lookup& state) {
    object* next = paths.lower_bound(std::string_view{state.found ? state.last_path : state.pattern});
    if (next && state.found && next->sort_key() == state.last_path)
        next = paths.next(*next);
    return next && name_pattern{state.pattern, !state.exact}.covers({next->sort_key()}) ? next : nullptr;
}

} // namespace

// --- Lookups ---

broker::outcome broker::start_lookup(client& sender, const received_message& message) {
    const std::string_view path = message.attributes.text(UBUS_ATTR_OBJPATH);
    if (!message.attributes[UBUS_ATTR_OBJPATH]) {
        sender.start_lookup({.request = message.header, .may_be_empty = true});
    } else if (path.empty()) {
        return UBUS_STATUS_INVALID_ARGUMENT;
    } else {
        const auto [text, is_prefix] = name_pattern::parse(path);
        sender.start_lookup({.request = message.header, .pattern = std::string{text}, .exact = !is_prefix});
    }
    return std::nullopt;
}

bool broker::continue_lookup(client& asker, lookup& state) {
    while (!asker.backlogged()) {
        const object* next = next_to_list(registry_.paths(), state);
        if (!next) {
            const bool success = state.found || state.may_be_empty;
            asker.send(status_message(state.request, success ? UBUS_STATUS_OK : UBUS_STATUS_NOT_FOUND));
            return true;
        }
        state.found = true;
        state.last_path = next->sort_key();
        list_object(asker, state.request, *next);
    }
    return false;
}

// Shows only the methods that the asker may call, and not the object at all if that hides every one of them.
void broker::list_object(client& asker, const ubus_message_header& request, const object& listed) const {
    if (!listed.type)
        return;
    const std::string_view path = listed.sort_key();
    const blob_range methods = listed.type->methods.get().children();
    bool visible = methods.empty();

    blob_buf attributes;
    blob_put_string(attributes, UBUS_ATTR_OBJPATH, path);
    blob_put_u32(attributes, UBUS_ATTR_OBJID, listed.id);
    blob_put_u32(attributes, UBUS_ATTR_OBJTYPE, listed.type->id);
    const blob_cookie signature = blob_nest_start(attributes, UBUS_ATTR_SIGNATURE);
    for (const blob_attr method : methods) {
        if (access_.allows(asker.who, access_kind::access, {path}, blobmsg_name(method))) {
            blobmsg_add_blob(attributes, method);
            visible = true;
        }
    }
    blob_nest_end(attributes, signature);

    if (visible)
        asker.send({{UBUS_MSG_DATA, request.seq, request.peer}, attributes});
}

// --- Adding and removing ---

broker::outcome broker::add_object(client& sender, const received_message& message) {
    const ubus_attributes& given = message.attributes;
    std::optional<std::string_view> path;
    if (given[UBUS_ATTR_OBJPATH])
        path = given.text(UBUS_ATTR_OBJPATH);
    std::optional<uint32_t> type_id;
    if (given[UBUS_ATTR_OBJTYPE])
        type_id = given.number(UBUS_ATTR_OBJTYPE);

    if (path && !access_.allows(sender.who, access_kind::publish, {*path}))
        return UBUS_STATUS_INVALID_ARGUMENT;
    const object* added = registry_.add(sender, path, type_id, given[UBUS_ATTR_SIGNATURE]);
    if (!added)
        return UBUS_STATUS_INVALID_ARGUMENT;

    blob_buf attributes;
    blob_put_u32(attributes, UBUS_ATTR_OBJID, added->id);
    if (given[UBUS_ATTR_SIGNATURE] && added->type)
        blob_put_u32(attributes, UBUS_ATTR_OBJTYPE, added->type->id);
    sender.send({message.reply(UBUS_MSG_DATA), attributes});
    // The event follows the reply, so that the owner has the object's id before anybody hears of it.
    sender.send(status_message(message.header, UBUS_STATUS_OK));
    registry_.announce_added(*added);
    return std::nullopt;
}

broker::outcome broker::remove_object(client& sender, const received_message& message) {
    if (!message.attributes[UBUS_ATTR_OBJID])
        return UBUS_STATUS_INVALID_ARGUMENT;
    const auto found = own_object(sender, message.attributes.number(UBUS_ATTR_OBJID));
    if (!found)
        return found.error();
    object& removed = **found;

    blob_buf attributes;
    blob_put_u32(attributes, UBUS_ATTR_OBJID, removed.id);
    if (removed.type && removed.type->users == 1)
        blob_put_u32(attributes, UBUS_ATTR_OBJTYPE, removed.type->id);
    sender.send({message.reply(UBUS_MSG_DATA), attributes});
    registry_.remove(removed);
    return UBUS_STATUS_OK;
}

std::expected<object*, ubus_status_code> broker::own_object(const client& sender, uint32_t id) const {
    object* found = registry_.find(id);
    if (found && &found->owner == &sender)
        return found;
    return std::unexpected{found || is_daemon_object(id) ? UBUS_STATUS_PERMISSION_DENIED : UBUS_STATUS_NOT_FOUND};
}

// --- Subscriptions ---

broker::outcome broker::change_subscription(const client& sender, const received_message& message) {
    if (!message.attributes[UBUS_ATTR_OBJID] || !message.attributes[UBUS_ATTR_TARGET])
        return UBUS_STATUS_INVALID_ARGUMENT;
    const auto subscriber = own_object(sender, message.attributes.number(UBUS_ATTR_OBJID));
    if (!subscriber)
        return subscriber.error() == UBUS_STATUS_NOT_FOUND ? UBUS_STATUS_NOT_FOUND : UBUS_STATUS_INVALID_ARGUMENT;
    object* target = registry_.find(message.attributes.number(UBUS_ATTR_TARGET));
    if (!target)
        return UBUS_STATUS_NOT_FOUND;

    if (message.header.type == UBUS_MSG_SUBSCRIBE)
        return subscribe(**subscriber, *target);
    return registry::unsubscribe(**subscriber, *target) ? UBUS_STATUS_OK : UBUS_STATUS_NOT_FOUND;
}

ubus_status_code broker::subscribe(object& subscriber, object& target) const {
    if (&subscriber.owner == &target.owner)
        return UBUS_STATUS_INVALID_ARGUMENT;
    const credentials& who = subscriber.owner.who;
    const bool allowed = target.path ? access_.allows(who, access_kind::subscribe, {*target.path})
                                     : who.user == target.owner.who.user || who.group == target.owner.who.group;
    if (!allowed)
        return UBUS_STATUS_NOT_FOUND;
    registry::subscribe(subscriber, target);
    return UBUS_STATUS_OK;
}

} // namespace vx::ravad
