/*
 * Turns script values into json-c trees and back, and parses JSON text that may arrive in pieces.
 * Both directions recurse through containers. The parser keeps a json-c tokener and a result that
 * starts out as the `incomplete` error: feed() pushes text through until a value or another error
 * replaces it, and finish() settles what is still open. The caller of ucv_to_json() owns the
 * returned tree.
 */
#include "interp/json.h"

#include <json-c/json.h>

#include "interp/value/number.h"

namespace vx {
namespace {

// json-c frees and prints its trees by recursion, so it is not given a deeper one.
constexpr unsigned max_tree_depth = 1000;
// The tokener takes its length as an int, so longer text is cut into pieces of this size; it keeps
// its state from one to the next.
constexpr size_t max_piece = 1 << 20;

constexpr uc_json_error incomplete{uc_json_error::kind::incomplete, "unexpected end of data"};
constexpr uc_json_error trailing_garbage{uc_json_error::kind::trailing_garbage, "trailing garbage"};

// In json-c a null pointer also stands for JSON null, so a failed allocation must be caught here
// or it would pass as a null value in the tree.
template <class T>
T* checked(T* allocation) {
    if (!allocation)
        uc_out_of_memory();
    return allocation;
}

json_object* string_to_json(const uc_value& string) {
    return checked(json_object_new_string_len(uc_text(string).data(), static_cast<int>(uc_text(string).size())));
}

json_object* to_json(const uc_value& value, unsigned depth);

json_object* container_to_json(const uc_value& container, unsigned depth) {
    // The mark is set only while a container's own members are being converted. Meeting it again
    // therefore means a cycle, which becomes null, while an object that two siblings share is
    // written out twice. Containers at depths 0 to 999 are converted and one at depth 1000 becomes
    // null.
    if (container.heap()->marked() || depth >= max_tree_depth)
        return nullptr;

    container.heap()->set(uc_heap::mark_bit, true);
    json_object* json = checked(container.is_array() ? json_object_new_array() : json_object_new_object());
    for (const uc_value& item : ucv_array_items(container))
        json_object_array_add(json, to_json(item, depth + 1));
    for (const auto& [key, value] : uc_object_cursor(container))
        json_object_object_add(json, uc_text(key).data(), to_json(value, depth + 1));
    container.heap()->set(uc_heap::mark_bit, false);
    return json;
}

json_object* to_json(const uc_value& value, unsigned depth) {
    switch (value.type()) {
    case uc_type::boolean:
        return checked(json_object_new_boolean(ucv_boolean_get(value)));
    case uc_type::integer:
        return checked(ucv_is_unsigned(value) ? json_object_new_uint64(ucv_uint64_get(value))
                                              : json_object_new_int64(ucv_int64_get(value)));
    case uc_type::double_:
        return checked(json_object_new_double(ucv_double_get(value)));
    case uc_type::string:
    case uc_type::regexp:
        return string_to_json(ucv_to_string_value(nullptr, value));
    case uc_type::array:
    case uc_type::object:
        return container_to_json(value, depth);
    default:
        return nullptr;
    }
}

uc_value array_from_json(uc_vm& vm, json_object* json) {
    const size_t length = json_object_array_length(json);
    uc_value array = ucv_array_new_length(vm, length);
    for (size_t index = 0; index < length; index++)
        ucv_array_push(array, ucv_from_json(vm, json_object_array_get_idx(json, index)));
    return array;
}

uc_value object_from_json(uc_vm& vm, json_object* json) {
    uc_value object = ucv_object_new(vm);
    const json_object_iterator end = json_object_iter_end(json);
    for (auto at = json_object_iter_begin(json); !json_object_iter_equal(&at, &end); json_object_iter_next(&at))
        ucv_object_add(object, json_object_iter_peek_name(&at), ucv_from_json(vm, json_object_iter_peek_value(&at)));
    return object;
}

} // namespace

json_object* ucv_to_json(const uc_value& value) {
    return to_json(value, 0);
}

uc_value ucv_from_json(uc_vm& vm, json_object* json) {
    switch (json_object_get_type(json)) {
    case json_type_boolean:
        return ucv_boolean_new(json_object_get_boolean(json));
    case json_type_int: {
        // json-c clamps the signed reading to INT64_MAX, so it gives the right sign even for
        // 18446744073709551615, which the unsigned getter then reads in full.
        const int64_t number = json_object_get_int64(json);
        return number < 0 ? ucv_int64_new(number) : ucv_uint64_new(json_object_get_uint64(json));
    }
    case json_type_double:
        return ucv_double_new(json_object_get_double(json));
    case json_type_string:
        return ucv_string_new({json_object_get_string(json), static_cast<size_t>(json_object_get_string_len(json))});
    case json_type_array:
        return array_from_json(vm, json);
    case json_type_object:
        return object_from_json(vm, json);
    default:
        return {};
    }
}

uc_json_parser::uc_json_parser(uc_vm& vm)
    : vm_(vm), tokener_(checked(json_tokener_new()), json_tokener_free), result_(std::unexpected(incomplete)) {}

bool uc_json_parser::wants_more() const {
    return !result_ && result_.error().what == incomplete.what;
}

// Returns how much of the piece belongs to the document.
size_t uc_json_parser::parse(std::string_view piece) {
    // The piece must be short enough for an int, which feed() sees to. On `continue` the tokener
    // has taken the whole piece and result_ stays `incomplete`.
    json_object* json = json_tokener_parse_ex(tokener_.get(), piece.data(), static_cast<int>(piece.size()));
    const json_tokener_error status = json_tokener_get_error(tokener_.get());
    if (status == json_tokener_continue)
        return piece.size();

    if (status == json_tokener_success)
        result_ = ucv_from_json(vm_, json);
    else
        result_ = std::unexpected(uc_json_error{uc_json_error::kind::malformed, json_tokener_error_desc(status)});
    // ucv_from_json() leaves the tree to its caller, so it is released here; a null pointer is
    // accepted.
    json_object_put(json);
    return std::min(json_tokener_get_parse_end(tokener_.get()), piece.size());
}

bool uc_json_parser::feed(std::string_view piece) {
    while (wants_more() && !piece.empty())
        piece.remove_prefix(parse(piece.substr(0, max_piece)));
    // Once the value is complete, only whitespace may follow, in this piece or a later one: after
    // `{}`, feeding `x` replaces the value with an error.
    if (result_ && piece.find_first_not_of(whitespace) != std::string_view::npos)
        result_ = std::unexpected(trailing_garbage);
    return result_ || wants_more();
}

std::expected<uc_value, uc_json_error> uc_json_parser::finish() {
    // json-c cannot tell that a bare number or word is over until something follows it.
    if (wants_more()) {
        // For `12` the zero byte ends the number and yields 12. For `[1,` it provokes a syntax
        // error, which the next lines turn into `incomplete` because the text was merely cut
        // short.
        parse(std::string(1, '\0'));
        if (!result_)
            result_ = std::unexpected(incomplete);
    }
    return result_;
}

std::expected<uc_value, uc_json_error> uc_json_parse(uc_vm& vm, std::string_view text) {
    uc_json_parser parser(vm);
    parser.feed(text);
    return parser.finish();
}

} // namespace vx
