// Selected values as text. Export lines are evaluated by root's shell: nothing in them may be more than data.
#pragma once

#include "core/json.h"

#include <span>
#include <string>
#include <string_view>

namespace vx::verirededu {

using value_list = std::span<json_object* const>;

std::string format_values(value_list values);
std::string format_types(value_list values);

// The separators take turns between the words.
std::string export_values(std::string_view name, value_list values, std::string_view separators);
std::string export_types(std::string_view name, value_list values);

} // namespace vx::verirededu
