// Reading the JSON input: its first document, or all of them as one array.
#pragma once

#include "core/json.h"

#include <expected>
#include <string_view>

namespace vx::verirededu {

// The document (null for JSON's null), or why there is none.
using parsed_document = std::expected<json_ptr, const char*>;

parsed_document parse_document(std::string_view text, bool collect_all);
// Does not wait for the end of the input once it has what it needs.
parsed_document read_document(int fd, bool collect_all);

} // namespace vx::verirededu
