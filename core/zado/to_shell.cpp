#include "core/zado/to_shell.h"

#include "core/json.h"
#include "core/text.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>

namespace vx::zado {
namespace {

void add_value(std::string& script, std::string_view name, json_object* value);

void add_command(std::string& script, std::string_view type, std::string_view name, std::string_view argument = {}) {
    std::string key{name};
    std::ranges::replace_if(key, [](unsigned char character) { return !std::isalnum(character); }, '_');
    script += concat("json_add_", type, " '", key, "'", argument.empty() ? "" : " ", argument, ";\n");
}

void add_members(std::string& script, json_object* object) {
    json_object_iter member;
    json_object_object_foreachC(object, member) {
        add_value(script, member.key, member.val);
    }
}

void add_elements(std::string& script, json_object* array) {
    for (size_t index = 0; index < json_object_array_length(array); ++index)
        add_value(script, strprintf("%zu", index), json_object_array_get_idx(array, index));
}

void add_value(std::string& script, std::string_view name, json_object* value) {
    switch (json_object_get_type(value)) {
    case json_type_null:
        add_command(script, "null", name);
        break;
    case json_type_boolean:
        add_command(script, "boolean", name, json_object_get_boolean(value) ? "1" : "0");
        break;
    case json_type_int:
        add_command(script, "int", name, strprintf("%" PRId64, json_object_get_int64(value)));
        break;
    case json_type_double:
        add_command(script, "double", name, strprintf("%lf", json_object_get_double(value)));
        break;
    case json_type_string:
        add_command(script, "string", name, shell_quote(json_object_get_string(value)));
        break;
    case json_type_object:
        add_command(script, "object", name);
        add_members(script, value);
        script += "json_close_object;\n";
        break;
    case json_type_array:
        add_command(script, "array", name);
        add_elements(script, value);
        script += "json_close_array;\n";
        break;
    }
}

} // namespace

std::string shell_commands(json_object* document) {
    std::string script = "json_init;\n";
    add_members(script, document);
    return script;
}

} // namespace vx::zado
