#include "bus/client/object_table.h"

#include "bus/client/link.h"

#include <limits>

namespace vx {
namespace {

bool shows_argument(const ubus_method_entry& method, size_t index) {
    return method.mask == 0 || (index < std::numeric_limits<uint32_t>::digits && ((method.mask >> index) & 1) != 0);
}

blob_buf describe_methods(const ubus_registered_object& object) {
    blob_buf signature;
    for (const ubus_method_entry& method : object.methods) {
        if (method.name.empty())
            continue;
        const auto arguments = blobmsg_table(signature, method.name);
        for (size_t index = 0; index < method.policy.size(); ++index) {
            if (shows_argument(method, index))
                blobmsg_add_u32(signature, method.policy[index].name, method.policy[index].type);
        }
    }
    return signature;
}

blob_buf naming(const ubus_registered_object& object) {
    blob_buf attributes;
    blob_put_u32(attributes, UBUS_ATTR_OBJID, object.id());
    return attributes;
}

ubus_handler find_handler(const ubus_registered_object& object, std::string_view name) {
    for (const ubus_method_entry& method : object.methods) {
        if (method.name.empty() || method.name == name)
            return method.handler;
    }
    return {};
}

} // namespace

// --- Adding ---

ubus_status_code ubus_object_table::add(ubus_registered_object& object) {
    if (object.table_ != this)
        remove_without_waiting(object);
    return object.id_ != 0 ? UBUS_STATUS_OK : publish(object);
}

ubus_status_code ubus_object_table::publish(ubus_registered_object& object) {
    const blob_buf methods = describe_methods(object);
    uint32_t type = 0;
    blob_buf attributes;
    if (!object.name.empty()) {
        blob_put_string(attributes, UBUS_ATTR_OBJPATH, object.name);
        type = known_type(methods.head());
        if (type != 0)
            blob_put_u32(attributes, UBUS_ATTR_OBJTYPE, type);
        else
            blob_put(attributes, UBUS_ATTR_SIGNATURE, methods.head().payload());
    }

    bool registered = false;
    const auto status = link_.requests.ask_daemon(UBUS_MSG_ADD_OBJECT, attributes, [&](const ubus_attributes& reply) {
        if (object.id_ != 0 || reply.number(UBUS_ATTR_OBJID) == 0)
            return;
        registered = true;
        object.id_ = reply.number(UBUS_ATTR_OBJID);
        by_id_.insert(object);
        if (std::exchange(object.table_, this) != this)
            members_.push_back(object);
        if (reply[UBUS_ATTR_OBJTYPE])
            type = reply.number(UBUS_ATTR_OBJTYPE);
        if (type != 0)
            object.signature_ = &use_signature(type, methods.head());
    });
    return status == UBUS_STATUS_OK && !registered ? UBUS_STATUS_NO_DATA : status;
}

uint32_t ubus_object_table::known_type(blob_attr methods) const {
    for (const ubus_object_signature& signature : signatures_) {
        if (blob_attr_equal(signature.methods, methods))
            return signature.id;
    }
    return 0;
}

ubus_object_signature& ubus_object_table::use_signature(uint32_t type, blob_attr methods) {
    auto signature = std::ranges::find(signatures_, type, &ubus_object_signature::id);
    if (signature == signatures_.end())
        signature = signatures_.insert(signature, {owned_blob{methods}, type});
    ++signature->users;
    return *signature;
}

void ubus_object_table::add_all_again() {
    members_.for_each([this](ubus_registered_object& object) { add(object); });
}

// --- Removing ---

ubus_status_code ubus_object_table::remove(ubus_registered_object& object) {
    ubus_object_table* table = object.table_;
    if (!table)
        return UBUS_STATUS_NOT_FOUND;
    const blob_buf attributes = naming(object);
    table->release(object);

    bool confirmed = false;
    const auto status = table->link_.requests.ask_daemon(UBUS_MSG_REMOVE_OBJECT, attributes,
                                                         [&](const ubus_attributes&) { confirmed = true; });
    return status == UBUS_STATUS_OK && !confirmed ? UBUS_STATUS_NO_DATA : status;
}

void ubus_object_table::remove_without_waiting(ubus_registered_object& object) {
    if (!object.table_)
        return;
    if (object.id_ != 0)
        object.table_->link_.requests.tell_daemon(UBUS_MSG_REMOVE_OBJECT, naming(object));
    object.table_->release(object);
}

void ubus_object_table::forget_id(ubus_registered_object& object) {
    if (object.id_ == 0)
        return;
    by_id_.erase(object);
    object.id_ = 0;
    object.has_subscribers_ = false;
    object.left_bus();

    // Counting here, and not going by the daemon's answer, keeps a dead type from being named in the meantime.
    ubus_object_signature* signature = std::exchange(object.signature_, nullptr);
    if (signature && --signature->users == 0)
        signatures_.remove_if([](const ubus_object_signature& each) { return each.users == 0; });
}

void ubus_object_table::forget_ids() {
    members_.for_each([this](ubus_registered_object& object) { forget_id(object); });
}

void ubus_object_table::release(ubus_registered_object& object) {
    forget_id(object);
    safe_list_del<ubus_object_table>(object);
    object.table_ = nullptr;
}

void ubus_object_table::release_all() {
    members_.for_each([this](ubus_registered_object& object) { release(object); });
    channel_handler = {};
}

// --- Incoming messages ---

void ubus_object_table::deliver(const ubus_message_header& header, blob_attr container, unique_fd fd) {
    const ubus_attributes attributes{container};
    ubus_registered_object* object = by_id_.find(attributes.number(UBUS_ATTR_OBJID));

    if (header.type == UBUS_MSG_INVOKE) {
        invoke(object, header, attributes, std::move(fd));
    } else if (object && header.type == UBUS_MSG_UNSUBSCRIBE && attributes[UBUS_ATTR_TARGET]) {
        object->target_removed(attributes.number(UBUS_ATTR_TARGET));
    } else if (object && header.type == UBUS_MSG_NOTIFY && attributes[UBUS_ATTR_ACTIVE]) {
        object->has_subscribers_ = attributes.flag(UBUS_ATTR_ACTIVE);
        if (object->on_subscribers_changed)
            object->on_subscribers_changed();
    }
}

void ubus_object_table::invoke(const ubus_registered_object* object, const ubus_message_header& header,
                               const ubus_attributes& call, unique_fd fd) {
    const ubus_link::batch replies{link_};
    const uint32_t id = call.number(UBUS_ATTR_OBJID);
    ubus_incoming_request request{
        .object = id,
        .peer = header.peer,
        .seq = header.seq,
        .method = std::string{call.text(UBUS_ATTR_METHOD)},
        .caller_fd = std::move(fd),
        .return_path{link_.weak_from_this(), header, id, !call.flag(UBUS_ATTR_NO_REPLY)},
    };
    // Only the daemon vouches for names, and there is none behind a channel.
    if (object && call[UBUS_ATTR_USER] && call[UBUS_ATTR_GROUP]) {
        request.user = call.text(UBUS_ATTR_USER);
        request.group = call.text(UBUS_ATTR_GROUP);
        request.object_name = object->name;
    }
    const ubus_status_code status = run_handler(object, request, call);
    request.caller_fd.reset();
    ubus_complete_deferred_request(request, status);
}

ubus_status_code ubus_object_table::run_handler(const ubus_registered_object* object, ubus_incoming_request& request,
                                                const ubus_attributes& call) const {
    if (!object && !channel_handler)
        return UBUS_STATUS_NOT_FOUND;
    if (!call[UBUS_ATTR_METHOD])
        return UBUS_STATUS_INVALID_ARGUMENT;
    const ubus_handler handler = object ? find_handler(*object, request.method) : channel_handler;
    if (!handler)
        return UBUS_STATUS_METHOD_NOT_FOUND;
    if (!call[UBUS_ATTR_DATA])
        return UBUS_STATUS_INVALID_ARGUMENT;
    return handler(request, call[UBUS_ATTR_DATA]);
}

// --- The interface ---

ubus_registered_object::~ubus_registered_object() {
    ubus_object_table::remove_without_waiting(*this);
}

ubus_connection* ubus_registered_object::connection() const {
    return table_ ? table_->link().owner : nullptr;
}

ubus_status_code ubus_add_object(ubus_connection& bus, ubus_registered_object& object) {
    return bus.link().objects.add(object);
}

ubus_status_code ubus_remove_object(ubus_registered_object& object) {
    return ubus_object_table::remove(object);
}

} // namespace vx
