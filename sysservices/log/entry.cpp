#include "sysservices/log/entry.h"

namespace vx {

void add_log_entry(blob_buf& table, const log_entry& entry) {
    blobmsg_add_string(table, "msg", entry.message);
    blobmsg_add_u32(table, "id", entry.id);
    blobmsg_add_u32(table, "priority", entry.priority);
    blobmsg_add_u32(table, "source", std::to_underlying(entry.source));
    blobmsg_add_u64(table, "time", static_cast<uint64_t>(entry.seconds) * 1000 + entry.milliseconds());
}

std::optional<log_entry> parse_log_entry(blob_attr table) {
    static constexpr blobmsg_policy_entry policy[] = {
        {"msg", BLOBMSG_TYPE_STRING},   {"id", BLOBMSG_TYPE_INT32},   {"priority", BLOBMSG_TYPE_INT32},
        {"source", BLOBMSG_TYPE_INT32}, {"time", BLOBMSG_TYPE_INT64},
    };
    const auto [message, id, priority, source, time] = blobmsg_fields(policy, table);
    if (!message || !id || !priority || !source || !time)
        return std::nullopt;
    return log_entry{
        .id = blobmsg_get_u32(id),
        .priority = blobmsg_get_u32(priority),
        .source = static_cast<log_source>(blobmsg_get_u32(source)),
        .seconds = static_cast<int64_t>(blobmsg_get_u64(time) / 1000),
        .nanoseconds = static_cast<int32_t>(blobmsg_get_u64(time) % 1000 * 1'000'000),
        .message = blobmsg_get_string(message),
    };
}

} // namespace vx
