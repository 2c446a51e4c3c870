#include "netmgr/handler_description.h"

#include "core/blobmsg_json.h"

namespace vx::netmgr {

std::vector<owned_blob> parse_handler_descriptions(std::string_view text) {
    std::vector<owned_blob> descriptions;
    for (const std::string_view line : split_words(text, "\n")) {
        blob_buf description;
        if (blobmsg_add_json_from_string(description, std::string{line}))
            descriptions.emplace_back(description.head());
    }
    return descriptions;
}

std::unique_ptr<handler_schema> handler_schema::parse(blob_attr pairs) {
    if (blobmsg_type_of(pairs) != BLOBMSG_TYPE_ARRAY || !blobmsg_check_attr_list(pairs, BLOBMSG_TYPE_ARRAY))
        return nullptr;

    auto parsed = std::make_unique<handler_schema>();
    parsed->source_ = owned_blob{pairs};
    for (const blob_attr pair : blobmsg_children(parsed->source_)) {
        auto element = blobmsg_children(pair).begin();
        const blob_attr name = *element;
        const blob_attr type = *++element;
        if (blobmsg_check_array(pair, BLOBMSG_TYPE_UNSPEC) != 2 || blobmsg_type_of(name) != BLOBMSG_TYPE_STRING ||
            blobmsg_type_of(type) != BLOBMSG_TYPE_INT32 || blobmsg_get_u32(type) > BLOBMSG_TYPE_DOUBLE)
            return nullptr;

        const auto [option_name, validation] = split_once(blobmsg_get_string(name), ':');
        parsed->params_.push_back({option_name, static_cast<blobmsg_type>(blobmsg_get_u32(type))});
        parsed->validate_.push_back(validation.value_or(""));
    }
    parsed->schema_ = {.params = parsed->params_, .validate = parsed->validate_};
    return parsed;
}

} // namespace vx::netmgr
