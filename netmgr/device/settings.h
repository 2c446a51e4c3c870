// The options that every device has.
#pragma once

#include "config/schema.h"
#include "netmgr/kernel/settings.h"

namespace vx::netmgr {

extern const uci_param_schema device_schema;
// For the `chained` of a type's schema.
extern const uci_param_schema* const with_device_options[1];

// The options of the table that are valid, laid over `settings`.
[[nodiscard]] device_settings parse_device_settings(blob_attr table, device_settings settings = {});

void dump_device_settings(const device_settings& settings, blob_buf& buf);

} // namespace vx::netmgr
