// What travels on a bus socket. A message is a header and one container record that holds its attributes:
//
//     version (8 bits) | type (8) | seq (16) | peer (32) | container
//
// A reply echoes the seq of its request. The peer is the called object on the caller's side of the daemon, the calling
// client on the owner's side, and 0 where the daemon itself is meant.
#pragma once

#include "core/blob.h"
#include "core/export.h"
#include "core/text.h"

#include <array>
#include <cstdint>
#include <string>

namespace vx {

inline constexpr zstring_view ubus_default_socket = "/var/run/ubus/ubus.sock";

inline constexpr size_t ubus_header_size = 8;
// What is read first: the header, and the container's own header with its length.
inline constexpr size_t ubus_prefix_size = ubus_header_size + blob_header_size;
// Of a container with its padding.
inline constexpr size_t ubus_max_message_length = size_t{1} << 20;

// The daemon's own objects. All ids from the first dynamic one up are random.
inline constexpr uint32_t UBUS_SYSTEM_OBJECT_EVENT = 1;
inline constexpr uint32_t UBUS_SYSTEM_OBJECT_ACL = 2;
inline constexpr uint32_t UBUS_SYSTEM_OBJECT_MONITOR = 3;
inline constexpr uint32_t ubus_first_dynamic_id = 1024;

// The client id of both ends of a channel.
inline constexpr uint32_t ubus_channel_id = 1;

// The daemon's own events: {"id", "path"} for the first two, {"sequence"} for the third.
inline constexpr std::string_view ubus_event_object_add = "ubus.object.add";
inline constexpr std::string_view ubus_event_object_remove = "ubus.object.remove";
inline constexpr std::string_view ubus_event_acl_sequence = "ubus.acl.sequence";

enum ubus_message_type : uint8_t {
    UBUS_MSG_HELLO,
    UBUS_MSG_STATUS, // the final reply
    UBUS_MSG_DATA,   // a reply with results
    UBUS_MSG_PING,
    UBUS_MSG_LOOKUP,
    UBUS_MSG_INVOKE, // a call; events and notifications arrive in this form too
    UBUS_MSG_ADD_OBJECT,
    UBUS_MSG_REMOVE_OBJECT,
    UBUS_MSG_SUBSCRIBE,
    UBUS_MSG_UNSUBSCRIBE, // from the daemon: the target has gone
    UBUS_MSG_NOTIFY,      // from the daemon: whether an object has subscribers
    UBUS_MSG_MONITOR,
};

enum ubus_attribute_id : uint8_t {
    UBUS_ATTR_STATUS = 1,
    UBUS_ATTR_OBJPATH,
    UBUS_ATTR_OBJID,
    UBUS_ATTR_METHOD,
    UBUS_ATTR_OBJTYPE,
    UBUS_ATTR_SIGNATURE,
    UBUS_ATTR_DATA,
    UBUS_ATTR_TARGET,
    UBUS_ATTR_ACTIVE,
    UBUS_ATTR_NO_REPLY,
    UBUS_ATTR_SUBSCRIBERS,
    UBUS_ATTR_USER,
    UBUS_ATTR_GROUP,
    ubus_attribute_limit,
};

// The records of a monitor copy.
enum ubus_monitor_attribute_id : uint8_t {
    UBUS_MONITOR_CLIENT,
    UBUS_MONITOR_PEER,
    UBUS_MONITOR_SEND,
    UBUS_MONITOR_SEQ,
    UBUS_MONITOR_TYPE,
    UBUS_MONITOR_DATA,
    ubus_monitor_attribute_limit,
};

// A peer may answer with a value that is not listed here.
enum ubus_status_code : int32_t {
    UBUS_STATUS_OK,
    UBUS_STATUS_INVALID_COMMAND,
    UBUS_STATUS_INVALID_ARGUMENT,
    UBUS_STATUS_METHOD_NOT_FOUND,
    UBUS_STATUS_NOT_FOUND,
    UBUS_STATUS_NO_DATA,
    UBUS_STATUS_PERMISSION_DENIED,
    UBUS_STATUS_TIMEOUT,
    UBUS_STATUS_NOT_SUPPORTED,
    UBUS_STATUS_UNKNOWN_ERROR,
    UBUS_STATUS_CONNECTION_FAILED,
    UBUS_STATUS_NO_MEMORY,
    UBUS_STATUS_PARSE_ERROR,
    UBUS_STATUS_SYSTEM_ERROR,
};

// The text for an unlisted status is good until the next call.
[[nodiscard]] VX_EXPORT const char* ubus_strerror(int status);

struct ubus_message_header {
    ubus_message_type type = UBUS_MSG_HELLO;
    uint16_t seq = 0;
    uint32_t peer = 0;
    uint8_t version = 0;
};

[[nodiscard]] constexpr bool ubus_valid_length(size_t container_length) {
    return container_length >= blob_header_size && container_length <= ubus_max_message_length;
}

[[nodiscard]] constexpr bool ubus_validate_hdr(const ubus_message_header& header, size_t container_length) {
    return header.version == 0 && ubus_valid_length(container_length);
}

// The attributes of a message by id. One whose payload does not fit its kind counts as absent.
class VX_EXPORT ubus_attributes {
public:
    explicit ubus_attributes(blob_attr container);

    [[nodiscard]] blob_attr operator[](ubus_attribute_id id) const { return slots_[id]; }

    // These give zero or nothing for an absent one.
    [[nodiscard]] uint32_t number(ubus_attribute_id id) const { return blob_get_u32(slots_[id]); }
    [[nodiscard]] bool flag(ubus_attribute_id id) const { return blob_get_u8(slots_[id]) != 0; }
    [[nodiscard]] zstring_view text(ubus_attribute_id id) const { return blob_get_string(slots_[id]); }

private:
    std::array<blob_attr, ubus_attribute_limit> slots_;
};

} // namespace vx
