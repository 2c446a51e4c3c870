#include "bus/protocol.h"

#include <cstdio>

namespace vx {
namespace {

constexpr std::array status_texts = {
    "Success",
    "Invalid command",
    "Invalid argument",
    "Method not found",
    "Not found",
    "No response",
    "Permission denied",
    "Request timed out",
    "Operation not supported",
    "Unknown error",
    "Connection failed",
    "Out of memory",
    "Parsing message data failed",
    "System error",
};
static_assert(status_texts.size() == UBUS_STATUS_SYSTEM_ERROR + 1);

constexpr auto attribute_rules = [] {
    std::array<blob_attr_rule, ubus_attribute_limit> rules{};
    for (const auto id : {UBUS_ATTR_STATUS, UBUS_ATTR_OBJID, UBUS_ATTR_OBJTYPE, UBUS_ATTR_TARGET})
        rules[id].type = BLOB_ATTR_INT32;
    for (const auto id : {UBUS_ATTR_OBJPATH, UBUS_ATTR_METHOD, UBUS_ATTR_USER, UBUS_ATTR_GROUP})
        rules[id].type = BLOB_ATTR_STRING;
    for (const auto id : {UBUS_ATTR_ACTIVE, UBUS_ATTR_NO_REPLY})
        rules[id].type = BLOB_ATTR_INT8;
    return rules;
}();

} // namespace

const char* ubus_strerror(int status) {
    if (status >= 0 && std::cmp_less(status, status_texts.size()))
        return status_texts[status];
    static std::array<char, sizeof("Unknown error: -2147483648")> text;
    std::snprintf(text.data(), text.size(), "Unknown error: %d", status);
    return text.data();
}

ubus_attributes::ubus_attributes(blob_attr container) {
    blob_parse(container, slots_, attribute_rules);
}

} // namespace vx
