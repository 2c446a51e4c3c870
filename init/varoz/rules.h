// What the two users of rule scripts, hotplug and service triggers, have in common.
#pragma once

#include "core/blobmsg_json.h"
#include "init/varoz/log.h"

namespace vx::init {

[[nodiscard]] inline std::string as_json(blob_attr container) {
    return blobmsg_format_json(container).value_or("");
}

inline void log_rule_error(zstring_view message, blob_attr offender) {
    ulog(LOG_ERR, "ERROR: %s in block: %s\n", message.c_str(), as_json(offender).c_str());
}

} // namespace vx::init
