// What a TLS context is inside the library.
#pragma once

#include "core/owner.h"
#include "netclient/tls/ustream_ssl.h"

#include <openssl/ssl.h>

namespace vx {

struct ustream_ssl_context : pinned {
    // Null when OpenSSL refuses.
    [[nodiscard]] static std::unique_ptr<ustream_ssl_context> create(bool server);

    void trace_to(ustream_ssl_trace callback);

    c_ptr<SSL_CTX, SSL_CTX_free> openssl;
    c_ptr<BIO, BIO_free> trace_buffer;
    ustream_ssl_trace on_trace;
};

} // namespace vx
