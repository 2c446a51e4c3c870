#include "bus/cli/monitor_format.h"

#include "bus/protocol.h"
#include "core/blobmsg_json.h"

namespace vx::ubus_cli {
namespace {

constexpr std::array<std::string_view, UBUS_MSG_MONITOR> type_names = {
    "hello",      "status",        "data",      "ping",        "lookup", "invoke",
    "add_object", "remove_object", "subscribe", "unsubscribe", "notify",
};

struct shown_attribute {
    ubus_attribute_id id;
    std::string_view name;
    blobmsg_type type;
};

constexpr shown_attribute shown_attributes[] = {
    {UBUS_ATTR_STATUS, "status", BLOBMSG_TYPE_INT32},    {UBUS_ATTR_OBJPATH, "objpath", BLOBMSG_TYPE_STRING},
    {UBUS_ATTR_OBJID, "objid", BLOBMSG_TYPE_INT32},      {UBUS_ATTR_METHOD, "method", BLOBMSG_TYPE_STRING},
    {UBUS_ATTR_OBJTYPE, "objtype", BLOBMSG_TYPE_INT32},  {UBUS_ATTR_SIGNATURE, "signature", BLOBMSG_TYPE_TABLE},
    {UBUS_ATTR_DATA, "data", BLOBMSG_TYPE_TABLE},        {UBUS_ATTR_ACTIVE, "active", BLOBMSG_TYPE_BOOL},
    {UBUS_ATTR_NO_REPLY, "no_reply", BLOBMSG_TYPE_BOOL}, {UBUS_ATTR_USER, "user", BLOBMSG_TYPE_STRING},
    {UBUS_ATTR_GROUP, "group", BLOBMSG_TYPE_STRING},
};

std::string format_attributes(blob_attr container) {
    const ubus_attributes attributes{container};
    blob_buf table;
    for (const auto& [id, name, type] : shown_attributes) {
        if (attributes[id])
            blobmsg_add_field(table, type, name, attributes[id].payload());
    }
    return blobmsg_format_json(table.head()).value_or("null");
}

} // namespace

bool monitor_filter::include_type(std::string_view name) {
    const auto* found = std::ranges::find(type_names, name);
    if (found == type_names.end())
        return false;
    type_bits |= 1U << (found - type_names.begin());
    return true;
}

bool monitor_filter::choose_direction(std::string_view letter) {
    sent = letter == "t";
    return letter == "t" || letter == "r";
}

bool monitor_filter::shows(uint32_t type, bool sent_by_daemon) const {
    const bool type_wanted = type_bits == 0 || (type < type_names.size() && ((type_bits >> type) & 1) != 0);
    return type_wanted && sent.value_or(sent_by_daemon) == sent_by_daemon;
}

std::optional<std::string> format_monitor_copy(blob_attr copy, const monitor_filter& filter) {
    std::array<blob_attr, ubus_monitor_attribute_limit> records;
    blob_parse(copy, records);
    const auto [client, peer, direction, seq, type_record, container] = records;
    if (!client || !peer || !direction || !type_record || !container)
        return "Invalid monitor msg";

    const uint32_t type = blob_get_u32(type_record);
    const bool sent = blob_get_u8(direction) != 0;
    if (!filter.shows(type, sent))
        return std::nullopt;
    const std::string type_name = type < type_names.size() ? std::string{type_names[type]} : strprintf("%u", type);
    return strprintf("%s %08x #%08x %14s: %s", sent ? "->" : "<-", blob_get_u32(client), blob_get_u32(peer),
                     type_name.c_str(), format_attributes(container).c_str());
}

} // namespace vx::ubus_cli
