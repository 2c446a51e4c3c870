#include "bus/client/acl.h"

#include "bus/client/link.h"

#include <algorithm>
#include <compare>

namespace vx {
namespace {

constexpr blobmsg_policy_entry entry_policy[] = {
    {"obj", BLOBMSG_TYPE_STRING},
    {"user", BLOBMSG_TYPE_STRING},
    {"group", BLOBMSG_TYPE_STRING},
    {"acl", BLOBMSG_TYPE_TABLE},
};

constinit std::vector<ubus_acl_object> latest_answer;

// A name counts only where both entries have one: an entry is about a user or about a group, and entries of each kind
// follow each other by path.
std::strong_ordering compare_names(std::string_view a, std::string_view b) {
    return a.empty() || b.empty() ? std::strong_ordering::equal : a <=> b;
}

bool precedes(const ubus_acl_object& a, const ubus_acl_object& b) {
    if (const auto order = compare_names(a.user, b.user); order != 0)
        return order < 0;
    if (const auto order = compare_names(a.group, b.group); order != 0)
        return order < 0;
    return a.path < b.path;
}

void store_answer(blob_attr answer) {
    latest_answer.clear();
    for (const blob_attr entry : blobmsg_children(blobmsg_find(answer, "acl", BLOBMSG_TYPE_ARRAY))) {
        const auto [path, user, group, acl] = blobmsg_fields(entry_policy, entry);
        if (!path || !acl || (!user && !group))
            continue;
        ubus_acl_object object{.user = std::string{blobmsg_get_string(user)},
                               .group = std::string{blobmsg_get_string(group)},
                               .path = std::string{blobmsg_get_string(path)},
                               .acl = blob_memdup(acl)};
        // Such an order need not be transitive across kinds: the new entry goes before the first that it precedes.
        const auto place =
            std::ranges::find_if(latest_answer, [&](const ubus_acl_object& other) { return precedes(object, other); });
        latest_answer.insert(place, std::move(object));
    }
}

ubus_status_code query(ubus_link& link) {
    link.acl_query.on_data = store_answer;
    const blob_buf attributes = ubus_call_attributes(UBUS_SYSTEM_OBJECT_ACL, "query", {});
    return link.requests.start(link.acl_query, UBUS_MSG_INVOKE, UBUS_SYSTEM_OBJECT_ACL, attributes);
}

} // namespace

std::span<const ubus_acl_object> acl_objects() {
    return latest_answer;
}

ubus_status_code ubus_register_acl(ubus_connection& bus) {
    ubus_link& link = bus.link();
    const ubus_link::hold busy{link};
    link.acl_wanted = true;
    link.acl_listener.on_event = [&link](zstring_view, blob_attr) { query(link); };
    const ubus_status_code status = ubus_register_event_handler(bus, link.acl_listener, ubus_event_acl_sequence);
    return status == UBUS_STATUS_OK ? query(link) : status;
}

// The reconnect has added the listener again, under a new id that the daemon knows no pattern of.
void ubus_renew_acl(ubus_link& link) {
    if (link.acl_wanted && link.owner)
        ubus_register_acl(*link.owner);
}

} // namespace vx
