// Loading the TLS stream library when it is first needed.
#pragma once

#include "core/export.h"
#include "netclient/tls/ustream_ssl.h"

namespace vx {

// Null when the library is not installed.
[[nodiscard]] VX_EXPORT const ustream_ssl_operations* zavuvoz_ssl_operations();

// A new client context, or null. `operations` receives the table that it belongs to.
[[nodiscard]] VX_EXPORT ustream_ssl_context_ptr zavuvoz_new_ssl_context(const ustream_ssl_operations*& operations);

} // namespace vx
