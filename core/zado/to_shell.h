// From a JSON object to the calls of zado.sh that rebuild it in shell variables.
#pragma once

#include <string>

struct json_object;

namespace vx::zado {

// Safe to eval whatever the document holds: names are reduced to letters, digits and "_", and values are quoted.
[[nodiscard]] std::string shell_commands(json_object* document);

} // namespace vx::zado
