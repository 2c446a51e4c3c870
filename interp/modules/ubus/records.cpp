/*
 * Converts between script values and blobmsg messages. ucv_object_to_blob goes through add_members
 * and add_value, which call each other for nested tables; ucv_object_from_blob goes the other way
 * through to_object, to_array and to_value. Past max_depth the two differ: writing fails as a
 * whole, while reading puts null in place of what lies deeper. ucv_blobmsg_type chooses the
 * message type for a value being written.
 */
#include "interp/modules/ubus/records.h"

#include <algorithm>

namespace vx {
namespace {

// Both directions recurse, over values that may be cyclic and over messages that anyone may have sent.
constexpr unsigned max_depth = 256;

bool add_value(blob_buf& message, std::string_view name, const uc_value& value, unsigned depth);

bool add_members(blob_buf& message, const uc_value& object, unsigned depth) {
    for (const auto& [name, value] : uc_object_cursor(object)) {
        if (!add_value(message, ucv_string_get(name), value, depth))
            return false;
    }
    return true;
}

bool add_value(blob_buf& message, std::string_view name, const uc_value& value, unsigned depth) {
    const auto type = ucv_blobmsg_type(value);
    // A value without a message type, such as a function, is left out and the message still counts
    // as written. Null is different: it goes in as a null entry by the default case.
    if (!type)
        return true;

    switch (*type) {
    case BLOBMSG_TYPE_BOOL:
        return blobmsg_add_bool(message, name, ucv_boolean_get(value)) == 0;
    case BLOBMSG_TYPE_INT32:
        // -1 travels as 4294967295, the same 32 bits; the type has already settled that the value
        // fits in 32 signed bits.
        return blobmsg_add_u32(message, name, static_cast<uint32_t>(ucv_int64_get(value))) == 0;
    case BLOBMSG_TYPE_INT64: {
        const auto bits = ucv_is_unsigned(value) ? ucv_uint64_get(value) : static_cast<uint64_t>(ucv_int64_get(value));
        return blobmsg_add_u64(message, name, bits) == 0;
    }
    case BLOBMSG_TYPE_DOUBLE:
        return blobmsg_add_double(message, name, ucv_double_get(value)) == 0;
    case BLOBMSG_TYPE_STRING:
        return blobmsg_add_string(message, name, ucv_string_get(value)) == 0;
    case BLOBMSG_TYPE_ARRAY: {
        const auto array = blobmsg_array(message, name);
        const auto add_item = [&](const uc_value& item) { return add_value(message, {}, item, depth + 1); };
        return array && depth < max_depth && std::ranges::all_of(ucv_array_items(value), add_item);
    }
    case BLOBMSG_TYPE_TABLE: {
        const auto table = blobmsg_table(message, name);
        // An object that contains itself ends here: containers at depths 0 to 255 are written, the
        // one at 256 returns false, and the callers above pass that on.
        return table && depth < max_depth && add_members(message, value, depth + 1);
    }
    default:
        return blobmsg_add_null(message, name) == 0;
    }
}

uc_value to_value(uc_vm& vm, blob_attr record, unsigned depth);

uc_value to_object(uc_vm& vm, blob_attr table, unsigned depth) {
    uc_value object = ucv_object_new(vm);
    for (const blob_attr member : blobmsg_children(table)) {
        // A member without a name cannot become a key, so it is skipped; to_array asks for no
        // names.
        if (!blobmsg_name(member).empty())
            ucv_object_add(object, blobmsg_name(member), to_value(vm, member, depth));
    }
    return object;
}

uc_value to_array(uc_vm& vm, blob_attr container, unsigned depth) {
    uc_value array = ucv_array_new(vm);
    for (const blob_attr element : blobmsg_children(container))
        ucv_array_push(array, to_value(vm, element, depth));
    return array;
}

uc_value to_value(uc_vm& vm, blob_attr record, unsigned depth) {
    // The second argument of the check asks for no name, since array elements have none. A record
    // that fails becomes null, and its siblings are still read.
    if (depth > max_depth || !blobmsg_check_attr(record, false))
        return uc_null;

    switch (blobmsg_type_of(record)) {
    case BLOBMSG_TYPE_BOOL:
        return ucv_boolean_new(blobmsg_get_bool(record));
    case BLOBMSG_TYPE_INT16:
    case BLOBMSG_TYPE_INT32:
    case BLOBMSG_TYPE_INT64:
        return ucv_int64_new(blobmsg_cast_s64(record));
    case BLOBMSG_TYPE_DOUBLE:
        return ucv_double_new(blobmsg_get_double(record));
    case BLOBMSG_TYPE_STRING: {
        const std::string_view terminated = text_of(blobmsg_data(record));
        // The data end in a zero byte that is not part of the text: "up" arrives as 3 bytes and
        // gives 2. The check above has made sure of that byte, so size() is at least 1.
        return ucv_string_new(terminated.substr(0, terminated.size() - 1));
    }
    case BLOBMSG_TYPE_ARRAY:
        return to_array(vm, record, depth + 1);
    case BLOBMSG_TYPE_TABLE:
        return to_object(vm, record, depth + 1);
    default:
        return uc_null;
    }
}

} // namespace

std::optional<blobmsg_type> ucv_blobmsg_type(const uc_value& value) {
    switch (value.type()) {
    case uc_type::null:
        return BLOBMSG_TYPE_UNSPEC;
    case uc_type::boolean:
        return BLOBMSG_TYPE_BOOL;
    case uc_type::integer:
        // 2147483647 is sent as 32 bits and 2147483648 as 64, so the type depends on the size of
        // the number.
        return std::in_range<int32_t>(ucv_int64_get(value)) ? BLOBMSG_TYPE_INT32 : BLOBMSG_TYPE_INT64;
    case uc_type::double_:
        return BLOBMSG_TYPE_DOUBLE;
    case uc_type::string:
        return BLOBMSG_TYPE_STRING;
    case uc_type::array:
        return BLOBMSG_TYPE_ARRAY;
    case uc_type::object:
        return BLOBMSG_TYPE_TABLE;
    default:
        return std::nullopt;
    }
}

bool ucv_object_to_blob(blob_buf& message, const uc_value& object) {
    return add_members(message, object, 0);
}

uc_value ucv_object_from_blob(uc_vm& vm, blob_attr table) {
    return to_object(vm, table, 0);
}

} // namespace vx
