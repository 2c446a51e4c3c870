// The owner of a json-c value.
#pragma once

#include "core/owner.h"

#include <json-c/json.h>

namespace vx {

using json_ptr = c_ptr<json_object, json_object_put>;

} // namespace vx
