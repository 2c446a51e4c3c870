/*
 * Makes the TLS context once and lends it to clients. equip calls prepare, which builds a context,
 * has configure apply ciphers, tracing and trusted certificates, and keeps it; later calls find it
 * there and do no more work.
 */
#include "netclient/download/tls_setup.h"

#include "core/files.h"
#include "netclient/http/tls_loader.h"

#include <cstdio>

namespace vx::download {
namespace {

void print_trace(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

} // namespace

bool tls_setup::prepare() {
    if (context_)
        return true;

    auto context = zavuvoz_new_ssl_context(operations_);
    if (!context) {
        options_.say("%s: SSL support not available, please install one of the vodurevori-.*[ssl|tls] packages as well "
                     "as the ca-bundle and ca-certificates packages.\n",
                     options_.program);
        return false;
    }
    if (!configure(*context))
        return false;
    // Kept only once it is configured, so a failure leaves context_ empty and the next call tries
    // again.
    context_ = std::move(context);
    return true;
}

bool tls_setup::configure(ustream_ssl_context& context) const {
    if (options_.ciphers && operations_->context_set_ciphers(context, *options_.ciphers) < 0) {
        options_.say("No recognized ciphers in cipher list\n");
        return false;
    }
    if (options_.verbosity > 0)
        operations_->context_set_debug(context, options_.verbosity, print_trace);

    for (const std::string& file : options_.ca_certificates) {
        if (operations_->context_add_ca_crt_file(context, file) < 0) {
            options_.say("Cannot load CA certificates from '%s'\n", file.c_str());
            return false;
        }
    }
    // A named file that fails to load stops everything; here one that fails is passed over.
    if (options_.ca_certificates.empty()) {
        for (const std::string& file : glob_paths("/etc/ssl/certs/*.crt"))
            operations_->context_add_ca_crt_file(context, file);
    }
    return true;
}

bool tls_setup::equip(zavuvoz& client) {
    if (!prepare())
        return false;
    // This drops the client's connection, and the client only borrows the context, so this object
    // has to outlive its use.
    zavuvoz_http_set_ssl_ctx(client, operations_, context_.get(), options_.check_certificate);
    return true;
}

} // namespace vx::download
