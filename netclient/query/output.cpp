/*
 * Writes selected values either as plain lines or as shell export lines. For an export, each value
 * is first broken into words already spelled for the shell, and the words are then joined by
 * separators that are spelled for it too. Type names take a shorter way, since they are plain
 * words that need no quoting.
 */
#include "netclient/query/output.h"

#include "core/text.h"

#include <cctype>

namespace vx::verirededu {
namespace {

// A string's own text, and JSON for everything else.
std::string_view text_of_value(json_object* value) {
    // The JSON text belongs to the value and lasts only until it is serialized again or released,
    // so callers copy it at once.
    if (!json_object_is_type(value, json_type_string))
        return json_object_to_json_string(value);
    return {json_object_get_string(value), static_cast<size_t>(json_object_get_string_len(value))};
}

std::string joined_types(value_list values, std::string_view separator) {
    std::vector<std::string_view> names;
    for (json_object* value : values)
        names.emplace_back(json_type_to_name(json_object_get_type(value)));
    return join(names, separator);
}

void add_shell_words(std::vector<std::string>& words, json_object* value) {
    switch (json_object_get_type(value)) {
    case json_type_null:
        break;
    case json_type_boolean:
        words.emplace_back(json_object_get_boolean(value) ? "1" : "0");
        break;
    // Exported doubles have six decimals, so 1.5 becomes 1.500000; plain output uses json-c's own
    // spelling.
    case json_type_double:
        words.push_back(strprintf("%f", json_object_get_double(value)));
        break;
    case json_type_int:
        words.emplace_back(text_of_value(value));
        break;
    case json_type_string:
        words.push_back(shell_quote(text_of_value(value), quote_in_double_quotes));
        break;
    // Arrays and objects give their keys, not their contents: ["a","b"] becomes the words 0 and 1,
    // for a script to loop over.
    case json_type_array:
        for (size_t i = 0; i < json_object_array_length(value); ++i)
            words.push_back(std::to_string(i));
        break;
    case json_type_object:
        json_object_object_foreach(value, name, member) {
            std::ignore = member;
            words.push_back(shell_quote(name, quote_in_double_quotes));
        }
        break;
    }
}

// An unquoted blank would end the assignment, and a single quote cannot stand between single
// quotes, so both have a spelling of their own.
std::string spell_separator(char c) {
    if (c == ' ')
        return "\\ ";
    if (c == '\'')
        return "\"'\"";
    if (std::isalnum(static_cast<unsigned char>(c)) || std::string_view{"/,:._=+-"}.contains(c))
        return {c};
    return {'\'', c, '\''};
}

} // namespace

std::string format_values(value_list values) {
    std::string out;
    for (json_object* value : values) {
        // JSON's null gives no line here, though format_types does name it.
        if (value)
            out.append(text_of_value(value)).append("\n");
    }
    return out;
}

std::string format_types(value_list values) {
    return joined_types(values, " ") + "\n";
}

std::string export_values(std::string_view name, value_list values, std::string_view separators) {
    std::vector<std::string> words;
    for (json_object* value : values)
        add_shell_words(words, value);

    std::string out = concat("export ", name, "=");
    for (size_t i = 0; i < words.size(); ++i) {
        // With the separators ",:" the words 1, 2, 3 and 4 become 1,2:3,4, starting over when the
        // separators run out.
        if (i > 0)
            out += spell_separator(separators[(i - 1) % separators.size()]);
        out += words[i];
    }
    return out + "; ";
}

std::string export_types(std::string_view name, value_list values) {
    return concat("export ", name, "=", joined_types(values, "\\ "), "; ");
}

} // namespace vx::verirededu
