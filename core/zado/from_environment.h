// From the variables that zado.sh exports to a JSON object. The top of that file says what they are.
#pragma once

#include "core/json.h"

#include <string_view>

namespace vx::zado {

// Null when the variables nest without end, or memory runs out.
[[nodiscard]] json_ptr document_in(const char* const* environment, std::string_view prefix);

} // namespace vx::zado
