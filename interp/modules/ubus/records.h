// Script values to and from blobmsg records.
#pragma once

#include "core/blobmsg.h"
#include "interp/value.h"

namespace vx {

// The type that a value is sent as; nothing for one that is left out of a message, such as a function.
std::optional<blobmsg_type> ucv_blobmsg_type(const uc_value& value);

// Adds an object's members to a message; null has none. False when they do not fit, or contain themselves.
[[nodiscard]] bool ucv_object_to_blob(blob_buf& message, const uc_value& object);

// A message or a table as an object. What is malformed or nested too deeply becomes null.
uc_value ucv_object_from_blob(uc_vm& vm, blob_attr table);

} // namespace vx
