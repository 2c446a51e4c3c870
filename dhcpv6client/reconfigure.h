// The settings that the bus method "reconfigure_dhcp" changes. The whole request is checked before anything is
// applied: a refused one leaves the configuration as it was.
#pragma once

#include "core/blob.h"
#include "dhcpv6client/state.h"

#include <expected>

namespace vx::dhcpv6c {

struct reconfigure_outcome {
    bool restart = false; // a key other than "release" was given
};

// Nothing applied and a message logged when the request is refused.
[[nodiscard]] std::expected<reconfigure_outcome, std::string> reconfigure_settings(client_config& config,
                                                                                   blob_attr request);

} // namespace vx::dhcpv6c
