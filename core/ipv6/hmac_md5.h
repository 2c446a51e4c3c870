// HMAC-MD5 (RFC 2104), which DHCPv6 prescribes for Reconfigure messages.
#pragma once

#include "core/md5.h"

namespace vx {

[[nodiscard]] md5_digest hmac_md5(byte_view key, byte_view message);

} // namespace vx
