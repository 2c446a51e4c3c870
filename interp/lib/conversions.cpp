// Functions that read one representation and give another.
#include "core/address.h"
#include "core/base64.h"
#include "interp/json.h"
#include "interp/lib/functions.h"

namespace vx {
namespace {

constexpr int64_t max_base = 36;
constexpr int64_t json_chunk_size = 1024;

uc_value nan() {
    return ucv_double_new(NAN);
}

uc_value string_or_null(const std::optional<byte_vector>& bytes) {
    return bytes ? ucv_string_new(text_of(*bytes)) : uc_null;
}

uc_value parse_integer(const char* text, int64_t base) {
    if (base < 0 || base == 1 || base > max_base)
        return nan();
    char* end = nullptr;
    errno = 0;
    const int64_t number = std::strtoll(text, &end, static_cast<int>(base));
    return errno || end == text ? nan() : ucv_int64_new(number);
}

void feed_from_reader(uc_vm& vm, uc_json_parser& parser, const uc_value& reader) {
    const uc_value read = ucv_property_get(reader, "read");
    if (!read.is_callable()) {
        uc_vm_raise_exception(vm, uc_exception_type::type, "Input object does not implement read() method");
        return;
    }
    while (const auto chunk = uc_call_method(vm, read, reader, {ucv_int64_new(json_chunk_size)})) {
        const uc_value text = chunk->is_null() ? uc_null : ucv_to_string_value(&vm, *chunk);
        if (uc_vm_exception_pending(vm) || ucv_string_length(text) == 0 || !parser.feed(uc_text(text)))
            return;
    }
}

uc_value raise_json_error(uc_vm& vm, const uc_json_error& error) {
    constexpr auto type = uc_exception_type::syntax;
    if (error.what == uc_json_error::kind::trailing_garbage)
        return uc_vm_raise_exception(vm, type, "Trailing garbage after JSON data");
    if (error.what == uc_json_error::kind::incomplete)
        return uc_vm_raise_exception(vm, type, "Unexpected end of string in JSON data");
    return uc_vm_raise_exception(vm, type, "Failed to parse JSON string: %s", error.description);
}

} // namespace

uc_value lib_type(uc_vm&, const uc_args& args) {
    const uc_value& value = args[0];
    if (value.is_null())
        return {};
    if (value.is_integer())
        return ucv_string_new("int");
    if (value.is_boolean())
        return ucv_string_new("bool");
    return ucv_string_new(value.is_callable() ? "function" : ucv_typename(value));
}

uc_value lib_int(uc_vm&, const uc_args& args) {
    if (args[0].is_string())
        return parse_integer(uc_text(args[0]).data(), args[1].is_null() ? 10 : uc_to_int64(args[1]));

    const uc_value number = ucv_to_number(args[0]);
    const int64_t integer = ucv_int64_get(number);
    return errno ? nan() : ucv_int64_new(integer);
}

uc_value lib_hex(uc_vm&, const uc_args& args) {
    const std::string_view digits = ucv_string_get(args[0]);
    const bool only_digits = std::ranges::all_of(digits, [](char digit) { return uc_digit_value(digit) < 16; });
    const auto number = only_digits ? parse_number<uint64_t>(digits, 16) : std::nullopt;
    return number ? ucv_uint64_new(*number) : nan();
}

uc_value lib_hexenc(uc_vm& vm, const uc_args& args) {
    return ucv_string_new(to_hex(bytes_of(ucv_to_string(&vm, args[0]))));
}

uc_value lib_hexdec(uc_vm&, const uc_args& args) {
    if (!args[0].is_string() || !(args[1].is_null() || args[1].is_string()))
        return {};
    const std::string_view skipped = args[1].is_null() ? " \t\n" : uc_text(args[1]);
    return string_or_null(from_hex(join(split_words(uc_text(args[0]), skipped), "")));
}

uc_value lib_b64enc(uc_vm&, const uc_args& args) {
    return args[0].is_string() ? ucv_string_new(b64_encode(bytes_of(uc_text(args[0])))) : uc_null;
}

uc_value lib_b64dec(uc_vm&, const uc_args& args) {
    return args[0].is_string() ? string_or_null(b64_decode(uc_text(args[0]))) : uc_null;
}

uc_value lib_iptoarr(uc_vm& vm, const uc_args& args) {
    const auto address = ip_address::parse(ucv_string_get(args[0]));
    if (!address)
        return {};
    uc_value array = ucv_array_new_length(vm, address->bytes().size());
    for (const uint8_t byte : address->bytes())
        ucv_array_push(array, ucv_int64_new(byte));
    return array;
}

uc_value lib_arrtoip(uc_vm&, const uc_args& args) {
    byte_vector bytes;
    for (const uc_value& item : ucv_array_items(args[0])) {
        if (!item.is_integer() || !std::in_range<uint8_t>(ucv_int64_get(item)))
            return {};
        bytes.push_back(static_cast<uint8_t>(ucv_int64_get(item)));
    }
    const auto address = ip_address::from_bytes(bytes);
    return address ? ucv_string_new(address->to_string()) : uc_null;
}

uc_value lib_json(uc_vm& vm, const uc_args& args) {
    uc_json_parser parser(vm);
    if (args[0].is_string())
        parser.feed(uc_text(args[0]));
    else if (args[0].is_object() || args[0].is_resource())
        feed_from_reader(vm, parser, args[0]);
    else
        uc_vm_raise_exception(vm, uc_exception_type::type, "Passed value is neither a string nor an object");
    if (uc_vm_exception_pending(vm))
        return {};

    const auto value = parser.finish();
    return value ? *value : raise_json_error(vm, value.error());
}

} // namespace vx
