// Script values to and from JSON. For JSON text out of a value, see ucv_to_jsonstring_formatted.
#pragma once

#include <memory>

#include "interp/value.h"

struct json_object;
struct json_tokener;

namespace vx {

// A new json-c tree that the caller owns. What JSON cannot hold, cycles included, becomes null.
VX_EXPORT json_object* ucv_to_json(const uc_value& value);
VX_EXPORT uc_value ucv_from_json(uc_vm& vm, json_object* json);

struct uc_json_error {
    enum class kind { malformed, incomplete, trailing_garbage };

    kind what;
    const char* description;
};

// Parses exactly one document, which may arrive in pieces and may be followed by white space.
class VX_EXPORT uc_json_parser {
public:
    explicit uc_json_parser(uc_vm& vm);

    // False once the text is known to be wrong.
    bool feed(std::string_view piece);
    std::expected<uc_value, uc_json_error> finish();

private:
    bool wants_more() const;
    size_t parse(std::string_view piece);

    uc_vm& vm_;
    std::unique_ptr<json_tokener, void (*)(json_tokener*)> tokener_;
    std::expected<uc_value, uc_json_error> result_;
};

VX_EXPORT std::expected<uc_value, uc_json_error> uc_json_parse(uc_vm& vm, std::string_view text);

} // namespace vx
