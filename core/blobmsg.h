// Named, typed records: the tables and arrays that programs exchange. The id is the value's type, and the payload is
//
//     name length (16 bits) | name | NUL | zeros up to a multiple of 4 | value
//
// Building:                                              Reading:
//
//     blob_buf reply;                                        constexpr blobmsg_policy_entry policy[] = {
//     blobmsg_add_string(reply, "name", name);                   {"name", BLOBMSG_TYPE_STRING},
//     {                                                          {"ports", BLOBMSG_TYPE_ARRAY},
//         const auto ports = blobmsg_array(reply, "ports");  };
//         blobmsg_add_u32(reply, "", 22);                    const auto [name, ports] = blobmsg_fields(policy,
//         message);
//     }                                                      for (blob_attr port : blobmsg_children(ports)) ...
#pragma once

#include "core/blob.h"
#include "core/export.h"

#include <array>
#include <bit>
#include <cstdarg>
#include <optional>
#include <span>
#include <string_view>

namespace vx {

enum blobmsg_type : uint8_t {
    BLOBMSG_TYPE_UNSPEC, // null; in a policy, any type
    BLOBMSG_TYPE_ARRAY,
    BLOBMSG_TYPE_TABLE,
    BLOBMSG_TYPE_STRING,
    BLOBMSG_TYPE_INT64,
    BLOBMSG_TYPE_INT32,
    BLOBMSG_TYPE_INT16,
    BLOBMSG_TYPE_BOOL,
    BLOBMSG_TYPE_DOUBLE,
    BLOBMSG_CAST_INT64, // only in a policy: an integer of any width, or a bool
};

// --- Reading ---
// These are safe on any record, absent or malformed, and then yield zero or nothing. They do not look at the type.

[[nodiscard]] inline blobmsg_type blobmsg_type_of(blob_attr record) {
    return static_cast<blobmsg_type>(record.id());
}

[[nodiscard]] VX_EXPORT zstring_view blobmsg_name(blob_attr record);

// The value's bytes. For a record without a name header, such as a message's root, that is the whole payload.
[[nodiscard]] VX_EXPORT byte_view blobmsg_data(blob_attr record);

// The members of a table or message, or the elements of an array.
[[nodiscard]] inline blob_range blobmsg_children(blob_attr container) {
    return blob_range{blobmsg_data(container)};
}

// clang-format off
[[nodiscard]] inline zstring_view blobmsg_get_string(blob_attr record) { return terminated_text(blobmsg_data(record)); }
[[nodiscard]] inline uint8_t blobmsg_get_u8(blob_attr record) { return byte_reader{blobmsg_data(record)}.u8(); }
[[nodiscard]] inline uint16_t blobmsg_get_u16(blob_attr record) { return byte_reader{blobmsg_data(record)}.u16(); }
[[nodiscard]] inline uint32_t blobmsg_get_u32(blob_attr record) { return byte_reader{blobmsg_data(record)}.u32(); }
[[nodiscard]] inline uint64_t blobmsg_get_u64(blob_attr record) { return byte_reader{blobmsg_data(record)}.u64(); }
[[nodiscard]] inline int32_t blobmsg_get_i32(blob_attr record) { return static_cast<int32_t>(blobmsg_get_u32(record)); }
[[nodiscard]] inline double blobmsg_get_double(blob_attr record) { return std::bit_cast<double>(blobmsg_get_u64(record)); }
// clang-format on

[[nodiscard]] inline bool blobmsg_get_bool(blob_attr record, bool when_absent = false) {
    return record ? blobmsg_get_u8(record) != 0 : when_absent;
}

// An integer of any width, by its type: extended with its sign, or with zeros. 0 for other types.
[[nodiscard]] VX_EXPORT int64_t blobmsg_cast_s64(blob_attr record);
[[nodiscard]] VX_EXPORT uint64_t blobmsg_cast_u64(blob_attr record);

// --- Checking ---

// Whether the name header is sound and the value fits its type. The children of a table or array are not looked at.
[[nodiscard]] VX_EXPORT bool blobmsg_check_attr(blob_attr record, bool name_required);

// The number of children of an array or table, when all are sound and of that type (UNSPEC: any); else -1.
[[nodiscard]] VX_EXPORT int blobmsg_check_array(blob_attr container, blobmsg_type type);

[[nodiscard]] inline bool blobmsg_check_attr_list(blob_attr container, blobmsg_type type) {
    return blobmsg_check_array(container, type) >= 0;
}

// The same three for a record that has yet to be found in received bytes.
[[nodiscard]] inline bool blobmsg_check_attr_len(byte_view received, bool name_required) {
    return blobmsg_check_attr(blob_attr::from_bytes(received), name_required);
}

[[nodiscard]] inline int blobmsg_check_array_len(byte_view received, blobmsg_type type) {
    return blobmsg_check_array(blob_attr::from_bytes(received), type);
}

[[nodiscard]] inline bool blobmsg_check_attr_list_len(byte_view received, blobmsg_type type) {
    return blobmsg_check_array_len(received, type) >= 0;
}

// --- Parsing ---

struct blobmsg_policy_entry {
    std::string_view name;
    blobmsg_type type = BLOBMSG_TYPE_UNSPEC;
};

using blobmsg_policy = std::span<const blobmsg_policy_entry>;

// Fills each slot with the first member that has the name and type of its policy entry. Returns 0; -EINVAL for no data;
// -1 at a malformed member, with the slots filled so far.
VX_EXPORT int blobmsg_parse(blobmsg_policy policy, std::span<blob_attr> slots, byte_view data);

// Fills the slots in order, skipping elements that do not have the type of the next slot. Returns 0 or -1.
VX_EXPORT int blobmsg_parse_array(blobmsg_policy policy, std::span<blob_attr> slots, byte_view data);

// blobmsg_parse of a table or message, for a structured binding.
template <size_t Count>
[[nodiscard]] std::array<blob_attr, Count> blobmsg_fields(const blobmsg_policy_entry (&policy)[Count],
                                                          blob_attr table) {
    std::array<blob_attr, Count> slots;
    blobmsg_parse(policy, slots, blobmsg_data(table));
    return slots;
}

// blobmsg_parse for a single member.
[[nodiscard]] VX_EXPORT blob_attr blobmsg_find(blob_attr table, std::string_view name,
                                               blobmsg_type type = BLOBMSG_TYPE_UNSPEC);

// The sound strings among the children of an array or table.
[[nodiscard]] VX_EXPORT std::vector<std::string> blobmsg_get_strings(blob_attr container);

// --- Building ---
// The elements of an array have the empty name. The add functions return 0, or -1 when the record does not fit.

VX_EXPORT int blobmsg_add_field(blob_buf& buf, blobmsg_type type, std::string_view name, byte_view value);
VX_EXPORT int blobmsg_add_string(blob_buf& buf, std::string_view name, std::string_view text);
VX_EXPORT int blobmsg_add_bool(blob_buf& buf, std::string_view name, bool value);
VX_EXPORT int blobmsg_add_u16(blob_buf& buf, std::string_view name, uint16_t value);
VX_EXPORT int blobmsg_add_u32(blob_buf& buf, std::string_view name, uint32_t value);
VX_EXPORT int blobmsg_add_u64(blob_buf& buf, std::string_view name, uint64_t value);
VX_EXPORT int blobmsg_add_double(blob_buf& buf, std::string_view name, double value);

inline int blobmsg_add_null(blob_buf& buf, std::string_view name) {
    return blobmsg_add_field(buf, BLOBMSG_TYPE_UNSPEC, name, {});
}

// A copy of a record from another buffer, under its own name or a new one.
inline int blobmsg_add_blob(blob_buf& buf, std::string_view name, blob_attr record) {
    return blobmsg_add_field(buf, blobmsg_type_of(record), name, blobmsg_data(record));
}

inline int blobmsg_add_blob(blob_buf& buf, blob_attr record) {
    return blobmsg_add_blob(buf, blobmsg_name(record), record);
}

// These return the text's length, or -1.
[[gnu::format(printf, 3, 4)]] VX_EXPORT int blobmsg_printf(blob_buf& buf, std::string_view name, const char* format,
                                                           ...);
[[gnu::format(printf, 3, 0)]] VX_EXPORT int blobmsg_vprintf(blob_buf& buf, std::string_view name, const char* format,
                                                            va_list arguments);

// A string that is written in place: reserve room for its text and NUL (empty when that fails), enlarge the room if
// need be, then add it. Nothing else may be added in between.
[[nodiscard]] VX_EXPORT std::span<char> blobmsg_alloc_string_buffer(blob_buf& buf, std::string_view name,
                                                                    size_t max_length);
[[nodiscard]] VX_EXPORT std::span<char> blobmsg_realloc_string_buffer(blob_buf& buf, size_t max_length);
VX_EXPORT void blobmsg_add_string_buffer(blob_buf& buf);

// Opens an array or a table, which blob_nest_end closes.
[[nodiscard]] VX_EXPORT blob_cookie blobmsg_open_nested(blob_buf& buf, std::string_view name, bool array);

// The same, closed at the end of the scope.
[[nodiscard]] inline blob_nest blobmsg_array(blob_buf& buf, std::string_view name = {}) {
    return {buf, blobmsg_open_nested(buf, name, true)};
}

[[nodiscard]] inline blob_nest blobmsg_table(blob_buf& buf, std::string_view name = {}) {
    return {buf, blobmsg_open_nested(buf, name, false)};
}

template <typename Range>
void blobmsg_add_strings(blob_buf& buf, std::string_view name, const Range& texts) {
    const auto array = blobmsg_array(buf, name);
    for (const auto& text : texts)
        blobmsg_add_string(buf, {}, text);
}

} // namespace vx
