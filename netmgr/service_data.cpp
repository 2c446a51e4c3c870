#include "netmgr/service_data.h"

namespace vx::netmgr {

std::vector<owned_blob> fetch_service_data(ubus_connection& bus, std::string_view type) {
    constexpr milliseconds timeout = 30s;

    blob_buf request;
    blobmsg_add_string(request, "type", type);
    const auto reply = ubus_call(bus, "service", "get_data", request.head(), timeout);
    if (!reply)
        return {};

    std::vector<owned_blob> entries;
    for (const blob_attr service : blobmsg_children(*reply)) {
        for (const blob_attr instance : blobmsg_children(service)) {
            for (const blob_attr entry : blobmsg_children(blobmsg_find(instance, type, BLOBMSG_TYPE_TABLE))) {
                if (blobmsg_type_of(entry) == BLOBMSG_TYPE_TABLE && blobmsg_check_attr(entry, true))
                    entries.emplace_back(entry);
            }
        }
    }
    return entries;
}

} // namespace vx::netmgr
