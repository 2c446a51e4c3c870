// Deciding whether a firmware image may be installed.
#pragma once

#include "bus/protocol.h"
#include "core/blobmsg.h"
#include "init/common/watchdog.h"

#include <expected>
#include <optional>
#include <string>

namespace vx::init {

// The object that the validation script prints, or why there is none. Blocks, but keeps the watchdog fed.
[[nodiscard]] std::expected<blob_buf, std::string> validate_firmware_image(zstring_view path, watchdog& dog);

struct upgrade_refusal {
    ubus_status_code status;
    std::string message;
};

[[nodiscard]] std::optional<upgrade_refusal> refusal_for(blob_attr validation, bool forced, bool keeps_backup);

// Puts each option into the environment as UPGRADE_OPT_<NAME>.
void export_upgrade_options(blob_attr options);

} // namespace vx::init
