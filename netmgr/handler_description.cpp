#include "netmgr/handler_description.h"

#include "core/blobmsg_json.h"
#include "core/json.h"

namespace vx::netmgr {

namespace {

// Fed a line at a time. A value may go on over the next lines; one that breaks on a line is dropped, and that line is
// read again from its start, so that an unfinished object spoils no line after it.
class description_parser {
public:
    explicit description_parser(std::vector<owned_blob>& found) : found_{found} {}

    void feed(std::string_view line) {
        const bool carried = begun_earlier_;
        if (!feed_once(line) && carried)
            feed_once(line);
    }

private:
    // False when the line broke a value. What follows a value on its line is not read.
    bool feed_once(std::string_view line) {
        if (!parser_)
            return false;
        const json_ptr value{json_tokener_parse_ex(parser_.get(), line.data(), static_cast<int>(line.size()))};
        const json_tokener_error error = json_tokener_get_error(parser_.get());
        if (error == json_tokener_continue) {
            begun_earlier_ = true;
            return true;
        }
        if (blob_buf description; error == json_tokener_success && blobmsg_add_object(description, value.get()))
            found_.emplace_back(description.head());
        restart();
        return error == json_tokener_success;
    }

    void restart() {
        json_tokener_reset(parser_.get());
        begun_earlier_ = false;
    }

    std::vector<owned_blob>& found_;
    c_ptr<json_tokener, json_tokener_free> parser_{json_tokener_new()};
    bool begun_earlier_ = false;
};

} // namespace

std::vector<owned_blob> parse_handler_descriptions(std::string_view text) {
    std::vector<owned_blob> descriptions;
    description_parser parser{descriptions};
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const size_t length = end == std::string_view::npos ? text.size() : end + 1;
        parser.feed(text.substr(0, length));
        text.remove_prefix(length);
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
