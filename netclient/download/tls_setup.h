// The download tool's TLS context. Loading OpenSSL and the trust store is slow, so it is made when it is first needed.
#pragma once

#include "netclient/download/settings.h"
#include "netclient/http/client.h"

namespace vx::download {

class tls_setup {
public:
    explicit tls_setup(const settings& options) : options_{options} {}

    // These say what is wrong when they fail.
    [[nodiscard]] bool prepare();
    [[nodiscard]] bool equip(zavuvoz& client);

private:
    [[nodiscard]] bool configure(ustream_ssl_context& context) const;

    const settings& options_;
    const ustream_ssl_operations* operations_ = nullptr;
    ustream_ssl_context_ptr context_{nullptr, nullptr};
};

} // namespace vx::download
