/*
 * Turns json-c values into blobmsg records and prints records back as JSON text. On the way in,
 * blobmsg_add_json_element and blobmsg_add_object call each other down the tree, and the first
 * record that cannot be added ends the walk with false; what was added before it is not taken back
 * here. On the way out, one json_printer per call appends to a single string, which finish() hands
 * over at the end.
 */
#include "core/blobmsg_json.h"

#include "core/json.h"

#include <algorithm>
#include <cinttypes>
#include <utility>

namespace vx {

// --- From JSON ---

namespace {

// Negative values keep their two's complement bits: -1 goes in as 0xFFFFFFFF with 32 bits, while
// 2147483648 is one too large for int32_t and takes the 64-bit call.
bool add_integer(blob_buf& buf, std::string_view name, int64_t value) {
    if (std::in_range<int32_t>(value))
        return blobmsg_add_u32(buf, name, static_cast<uint32_t>(value)) == 0;
    return blobmsg_add_u64(buf, name, static_cast<uint64_t>(value)) == 0;
}

bool add_elements(blob_buf& buf, json_object* array) {
    for (size_t i = 0; i < json_object_array_length(array); ++i) {
        if (!blobmsg_add_json_element(buf, {}, json_object_array_get_idx(array, i)))
            return false;
    }
    return true;
}

} // namespace

bool blobmsg_add_json_element(blob_buf& buf, std::string_view name, json_object* value) {
    switch (json_object_get_type(value)) {
    // json-c represents a JSON null by a null pointer, for which json_object_get_type gives this
    // type.
    case json_type_null:
        return blobmsg_add_null(buf, name) == 0;
    case json_type_boolean:
        return blobmsg_add_bool(buf, name, json_object_get_boolean(value) != 0) == 0;
    case json_type_double:
        return blobmsg_add_double(buf, name, json_object_get_double(value)) == 0;
    case json_type_int:
        return add_integer(buf, name, json_object_get_int64(value));
    case json_type_string:
        return blobmsg_add_string(buf, name, json_object_get_string(value)) == 0;
    case json_type_object: {
        const auto table = blobmsg_table(buf, name);
        return table && blobmsg_add_object(buf, value);
    }
    case json_type_array: {
        const auto array = blobmsg_array(buf, name);
        return array && add_elements(buf, value);
    }
    }
    return false;
}

bool blobmsg_add_object(blob_buf& buf, json_object* object) {
    // This also turns away the null pointer that comes out of a failed parse or file read, so the
    // two functions below need no check of their own.
    if (!json_object_is_type(object, json_type_object))
        return false;

    const json_object_iterator end = json_object_iter_end(object);
    for (auto at = json_object_iter_begin(object); !json_object_iter_equal(&at, &end); json_object_iter_next(&at)) {
        if (!blobmsg_add_json_element(buf, json_object_iter_peek_name(&at), json_object_iter_peek_value(&at)))
            return false;
    }
    return true;
}

bool blobmsg_add_json_from_string(blob_buf& buf, zstring_view text) {
    return blobmsg_add_object(buf, json_ptr{json_tokener_parse(text.c_str())}.get());
}

bool blobmsg_add_json_from_file(blob_buf& buf, zstring_view path) {
    return blobmsg_add_object(buf, json_ptr{json_object_from_file(path.c_str())}.get());
}

// --- To JSON ---

namespace {

// Serves a single print, as hook_ merely borrows the caller's callable. depth_ counts the open
// containers; the indentation, the nesting limit and the printing of empty names depend on it.
class json_printer {
public:
    json_printer(blobmsg_json_hook hook, int indent) : hook_{hook}, indent_{indent} {}

    void print_element(blob_attr record, bool with_name);
    void print_list(blob_attr container, bool is_array);

    std::optional<std::string> finish() {
        // The text is empty when the top record was malformed and so skipped. Nesting that is too
        // deep leaves unfinished text, which is dropped whole.
        if (too_deep_ || text_.empty())
            return std::nullopt;
        return std::move(text_);
    }

private:
    static constexpr size_t max_tabs = 16;

    void print_value(blob_attr record);
    void break_line();

    blobmsg_json_hook hook_;
    int indent_;
    unsigned depth_ = 0;
    bool too_deep_ = false;
    std::string text_;
};

void json_printer::print_element(blob_attr record, bool with_name) {
    if (!blobmsg_check_attr(record, false))
        return;

    // Inside a table even an empty name is printed, because JSON needs a key there. At the top, an
    // unnamed record becomes a bare value.
    if (const std::string_view name = blobmsg_name(record); with_name && (depth_ > 0 || !name.empty())) {
        append_json_string(text_, name);
        text_ += indent_ < 0 ? ":" : ": ";
    }
    if (const auto replacement = hook_ ? hook_(record) : std::nullopt)
        text_ += *replacement;
    else
        print_value(record);
}

void json_printer::print_value(blob_attr record) {
    switch (const blobmsg_type type = blobmsg_type_of(record)) {
    case BLOBMSG_TYPE_ARRAY:
    case BLOBMSG_TYPE_TABLE:
        print_list(record, type == BLOBMSG_TYPE_ARRAY);
        break;
    case BLOBMSG_TYPE_STRING:
        append_json_string(text_, blobmsg_get_string(record));
        break;
    case BLOBMSG_TYPE_INT64:
    case BLOBMSG_TYPE_INT32:
    case BLOBMSG_TYPE_INT16:
        append_printf(text_, "%" PRId64, blobmsg_cast_s64(record));
        break;
    case BLOBMSG_TYPE_BOOL:
        text_ += blobmsg_get_bool(record) ? "true" : "false";
        break;
    case BLOBMSG_TYPE_DOUBLE:
        append_printf(text_, "%f", blobmsg_get_double(record));
        break;
    default:
        text_ += "null";
    }
}

void json_printer::print_list(blob_attr container, bool is_array) {
    // Tested before the bracket is written: 256 nested containers pass, and the 257th sets the
    // flag that makes finish() return nothing.
    if (depth_ == json_max_depth) {
        too_deep_ = true;
        return;
    }

    text_ += is_array ? '[' : '{';
    ++depth_;
    break_line();
    for (bool first = true; const blob_attr child : blobmsg_children(container)) {
        // Checked here as well as in print_element, so that a skipped child leaves no stray comma
        // behind.
        if (!blobmsg_check_attr(child, false))
            continue;
        if (!std::exchange(first, false)) {
            text_ += ',';
            break_line();
        }
        print_element(child, !is_array);
    }
    --depth_;
    break_line();
    text_ += is_array ? ']' : '}';
}

void json_printer::break_line() {
    if (indent_ < 0)
        return;
    text_ += '\n';
    // With indent_ 0 and one open container this is one tab; 10 and 8 add up to 18 and are cut to
    // 16.
    text_.append(std::min(static_cast<size_t>(indent_) + depth_, max_tabs), '\t');
}

} // namespace

std::optional<std::string> blobmsg_format_json_with_cb(blob_attr record, bool as_list, blobmsg_json_hook hook,
                                                       int indent) {
    json_printer printer{hook, indent};
    // In list form the hook sees the children but not the record itself, since print_list is
    // entered directly.
    if (as_list)
        printer.print_list(record, record.extended() && blobmsg_type_of(record) == BLOBMSG_TYPE_ARRAY);
    else
        printer.print_element(record, true);
    return printer.finish();
}

std::optional<std::string> blobmsg_format_json_value_with_cb(blob_attr record, blobmsg_json_hook hook, int indent) {
    json_printer printer{hook, indent};
    printer.print_element(record, false);
    return printer.finish();
}

void append_json_string(std::string& out, std::string_view text) {
    constexpr std::string_view escaped = "\"\\\b\t\n\r";
    constexpr std::string_view letters = "\"\\btnr";

    out += '"';
    for (const char character : text) {
        // Where char is signed, bytes from 0x80 up would compare as less than a blank; as unsigned
        // values they let UTF-8 text through unchanged.
        const auto byte = static_cast<uint8_t>(character);
        if (byte >= ' ' && byte != '"' && byte != '\\')
            out += character;
        else if (const size_t position = escaped.find(character); position != std::string_view::npos)
            out.append({'\\', letters[position]});
        else
            append_printf(out, "\\u%04x", byte);
    }
    out += '"';
}

} // namespace vx
