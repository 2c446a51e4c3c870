// Between JSON and named records. json-c parses; printing is done here.
//
// An integer becomes an int32 where it fits and an int64 where not, and a string ends at its first NUL.
#pragma once

#include "core/blobmsg.h"
#include "core/delegate.h"
#include "core/export.h"

#include <optional>
#include <string>

struct json_object;

namespace vx {

// All four return false when the buffer could not take everything.
VX_EXPORT bool blobmsg_add_json_element(blob_buf& buf, std::string_view name, json_object* value);
// Adds the members of an object to the open container.
VX_EXPORT bool blobmsg_add_object(blob_buf& buf, json_object* object);
// These two add nothing unless the text is one JSON object.
[[nodiscard]] VX_EXPORT bool blobmsg_add_json_from_string(blob_buf& buf, zstring_view text);
[[nodiscard]] VX_EXPORT bool blobmsg_add_json_from_file(blob_buf& buf, zstring_view path);

// Offered every element before it is printed; a text that it returns stands in place of the value, as it is.
using blobmsg_json_hook = function_ref<std::optional<std::string>(blob_attr)>;

// `indent` is the starting level of indentation by tabs, or this for one line without blanks.
inline constexpr int json_compact = -1;

// Printing leaves out malformed records, and gives nothing for one nested deeper than this.
inline constexpr unsigned json_max_depth = 256;

// As a list, the record's children are printed: in brackets when it is an array, else in braces (so this is the form
// for a whole message). Otherwise the record itself is, with its name.
[[nodiscard]] VX_EXPORT std::optional<std::string>
blobmsg_format_json_with_cb(blob_attr record, bool as_list, blobmsg_json_hook hook, int indent = json_compact);

// The record's value, without its name.
[[nodiscard]] VX_EXPORT std::optional<std::string>
blobmsg_format_json_value_with_cb(blob_attr record, blobmsg_json_hook hook, int indent = json_compact);

[[nodiscard]] inline std::optional<std::string> blobmsg_format_json(blob_attr record, bool as_list = true,
                                                                    int indent = json_compact) {
    return blobmsg_format_json_with_cb(record, as_list, {}, indent);
}

[[nodiscard]] inline std::optional<std::string> blobmsg_format_json_value(blob_attr record, int indent = json_compact) {
    return blobmsg_format_json_value_with_cb(record, {}, indent);
}

// Appends the text as a JSON string, quotes included.
VX_EXPORT void append_json_string(std::string& out, std::string_view text);

} // namespace vx
