#include "core/zado/from_environment.h"

#include "core/blobmsg_json.h"
#include "core/text.h"

#include <cstdlib>
#include <map>

namespace vx::zado {
namespace {

class document_reader {
public:
    document_reader(const char* const* environment, std::string_view prefix) {
        for (; *environment; ++environment) {
            const auto [name, value] = split_once(*environment, '=');
            if (value && name.starts_with(prefix))
                variables_.emplace(name.substr(prefix.size()), value->data());
        }
    }

    json_ptr read() {
        json_ptr root = container(json_object_new_object(), "J_V");
        return failed_ ? nullptr : std::move(root);
    }

private:
    // Null when it is not set.
    [[nodiscard]] const char* variable(std::string_view name) const {
        const auto found = variables_.find(name);
        return found == variables_.end() ? nullptr : found->second;
    }

    json_ptr container(json_object* empty, std::string_view name) {
        json_ptr filled = owned(empty);
        if (++depth_ > json_max_depth)
            failed_ = true;
        const char* keys = variable(concat("K_", name));
        for (const std::string_view key : split_words(keys ? keys : "", " ")) {
            if (!failed_)
                add_member(filled.get(), std::string{key}, concat(name, "_", key));
        }
        --depth_;
        return filled;
    }

    void add_member(json_object* parent, const std::string& key, std::string_view stem) {
        const char* text = variable(stem);
        const char* type = variable(concat("T_", stem));
        std::optional<json_ptr> member = text && type ? value(type, text) : std::nullopt;
        if (!member)
            return;

        const char* given_name = variable(concat("N_", stem));
        const int status =
            json_object_is_type(parent, json_type_array)
                ? json_object_array_add(parent, member->release())
                : json_object_object_add(parent, given_name ? given_name : key.c_str(), member->release());
        if (status != 0)
            failed_ = true;
    }

    // Nothing for an unknown type. To json-c, a null pointer is the JSON null.
    std::optional<json_ptr> value(std::string_view type, const char* text) {
        if (type == "object")
            return container(json_object_new_object(), text);
        if (type == "array")
            return container(json_object_new_array(), text);
        if (type == "string")
            return owned(json_object_new_string(text));
        if (type == "int")
            return owned(json_object_new_int64(std::strtoll(text, nullptr, 10)));
        if (type == "double")
            return owned(json_object_new_double(std::strtod(text, nullptr)));
        if (type == "boolean")
            return owned(json_object_new_boolean(std::strtoll(text, nullptr, 10) != 0));
        if (type == "null")
            return json_ptr{};
        return std::nullopt;
    }

    json_ptr owned(json_object* created) {
        if (!created)
            failed_ = true;
        return json_ptr{created};
    }

    std::map<std::string_view, const char*> variables_; // without the prefix
    unsigned depth_ = 0;
    bool failed_ = false;
};

} // namespace

json_ptr document_in(const char* const* environment, std::string_view prefix) {
    return document_reader{environment, prefix}.read();
}

} // namespace vx::zado
