#include "interp/modules/ubus/arguments.h"

#include "core/text.h"
#include "interp/modules/ubus/records.h"

namespace vx::modules::ubus {
namespace {

// What the value should have been; null when it is that.
const char* mismatch(const uc_value& value, kind wanted) {
    switch (wanted) {
    case kind::integer:
        return value.is_integer() ? nullptr : "an integer value";
    case kind::string:
        return ucv_string_cstr(value) ? nullptr : "a string value";
    case kind::array:
        return value.is_array() ? nullptr : "an array";
    case kind::object:
        return value.is_object() ? nullptr : "an object";
    case kind::function:
        return value.is_callable() ? nullptr : "a function";
    default:
        return nullptr;
    }
}

} // namespace

std::unexpected<failure> fail(ubus_status_code status, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    failure reason{status, vstrprintf(format, arguments)};
    va_end(arguments);
    return std::unexpected(std::move(reason));
}

result check(ubus_status_code status, const char* format, ...) {
    if (status == UBUS_STATUS_OK)
        return success();
    va_list arguments;
    va_start(arguments, format);
    failure reason{status, vstrprintf(format, arguments)};
    va_end(arguments);
    return std::unexpected(std::move(reason));
}

outcome<void> read_arguments(std::span<const parameter> parameters, const uc_args& args, passing style,
                             std::span<uc_value> values) {
    const bool by_name = style == passing::named && args.size() == 1 && args[0].is_object();
    for (size_t index = 0; const auto& [name, type, need] : parameters) {
        const uc_value& value = by_name ? ucv_object_get(args[0], name) : args[index];
        if (value.is_null() && need == required)
            return fail(UBUS_STATUS_INVALID_ARGUMENT, "Argument %s is required", name);
        if (const char* expected = mismatch(value, type); expected && !value.is_null())
            return fail(UBUS_STATUS_INVALID_ARGUMENT, "Argument %s is not %s", name, expected);
        values[index++] = value;
    }
    return {};
}

outcome<blob_buf> message_of(const uc_value& data) {
    blob_buf message;
    if (!ucv_object_to_blob(message, data))
        return fail(UBUS_STATUS_INVALID_ARGUMENT, "Data is too large or nested too deeply");
    return message;
}

} // namespace vx::modules::ubus
