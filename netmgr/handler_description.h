// How protocol handlers and external device handlers describe themselves: in JSON objects, one to a line or each over
// several, that list their options as [name, type number] pairs.
#pragma once

#include "config/schema.h"
#include "core/owner.h"

#include <memory>
#include <string>
#include <vector>

namespace vx::netmgr {

// The JSON objects of the text, as tables, each beginning on a line of its own. Other lines, values and a line's rest
// after an object are skipped.
[[nodiscard]] std::vector<owned_blob> parse_handler_descriptions(std::string_view text);

// A schema that owns its names.
class handler_schema : pinned {
public:
    // A name may be followed by ":" and a validation type. Null when an element is no such pair, or has an unknown
    // type.
    [[nodiscard]] static std::unique_ptr<handler_schema> parse(blob_attr pairs);

    // `validate` has an entry for each option, which is empty where no validation type was given.
    [[nodiscard]] const uci_param_schema& get() const { return schema_; }

private:
    owned_blob source_;
    std::vector<blobmsg_policy_entry> params_;
    std::vector<std::string_view> validate_;
    uci_param_schema schema_;
};

} // namespace vx::netmgr
