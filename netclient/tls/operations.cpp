// The table that the library exports.
#include "core/export.h"
#include "netclient/tls/session.h"

namespace vx::tls {
namespace {

int status_of(bool succeeded) {
    return succeeded ? 0 : -1;
}

// Ownership leaves as a plain pointer, null on failure, and the caller must give it back through
// context_free, so that the library that allocated the context also deletes it.
ustream_ssl_context* context_new(bool server) {
    return ustream_ssl_context::create(server).release();
}

void context_free(ustream_ssl_context* context) {
    const std::unique_ptr<ustream_ssl_context> owner{context};
}

// PEM is tried first because such a file may carry the intermediate certificates too; a DER file
// holds a single certificate.
int set_crt_file(ustream_ssl_context& context, zstring_view path) {
    return status_of(SSL_CTX_use_certificate_chain_file(context.openssl.get(), path.c_str()) == 1 ||
                     SSL_CTX_use_certificate_file(context.openssl.get(), path.c_str(), SSL_FILETYPE_ASN1) == 1);
}

int set_key_file(ustream_ssl_context& context, zstring_view path) {
    return status_of(SSL_CTX_use_PrivateKey_file(context.openssl.get(), path.c_str(), SSL_FILETYPE_PEM) == 1 ||
                     SSL_CTX_use_PrivateKey_file(context.openssl.get(), path.c_str(), SSL_FILETYPE_ASN1) == 1);
}

int add_ca_crt_file(ustream_ssl_context& context, zstring_view path) {
    return status_of(SSL_CTX_load_verify_locations(context.openssl.get(), path.c_str(), nullptr) == 1);
}

// Affects TLS 1.2 and older only; the TLS 1.3 suites stay as the context was created with.
int set_ciphers(ustream_ssl_context& context, zstring_view list) {
    return status_of(SSL_CTX_set_cipher_list(context.openssl.get(), list.c_str()) == 1);
}

void set_debug(ustream_ssl_context& context, int /*level*/, ustream_ssl_trace callback) {
    context.trace_to(callback);
}

// SSL_new copies this mode into each session, so a change reaches only the streams wrapped after
// it.
int set_require_validation(ustream_ssl_context& context, bool required) {
    SSL_CTX_set_verify(context.openssl.get(), required ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    return 0;
}

// The name is read when the handshake ends, so it must be set before then.
int set_peer_cn(ustream_ssl_stream& stream, std::string_view name) {
    stream.peer_name = name;
    return 0;
}

// Clears what an earlier connection left in the stream, then attaches a new session to the
// transport. The stream gets its engine only after attaching has succeeded, so after a failure it
// has none and writes give -1. serve comes last because the handshake may call back into the
// owner, whose writes go through stream.engine. A handshake that fails there still returns 0: the
// error is reported later through notify_error.
template <typename Transport>
int wrap(ustream_ssl_stream& stream, Transport transport, ustream_ssl_context& context, bool server) {
    ustream_free(stream);
    ustream_init_defaults(stream);
    stream.error = 0;
    stream.server = server;
    stream.connected = stream.valid_cert = stream.valid_cn = false;

    auto created = std::make_unique<session>(stream, context);
    if (!created->attach(transport))
        return -1;
    session& engine = *created;
    stream.engine = std::move(created);
    engine.serve();
    return 0;
}

} // namespace
} // namespace vx::tls

extern "C" VX_EXPORT const vx::ustream_ssl_operations ustream_ssl_ops{
    .context_new = vx::tls::context_new,
    .context_set_crt_file = vx::tls::set_crt_file,
    .context_set_key_file = vx::tls::set_key_file,
    .context_add_ca_crt_file = vx::tls::add_ca_crt_file,
    .context_free = vx::tls::context_free,
    .init_fd = vx::tls::wrap<int>,
    .init = vx::tls::wrap<vx::ustream&>,
    .set_peer_cn = vx::tls::set_peer_cn,
    .context_set_ciphers = vx::tls::set_ciphers,
    .context_set_debug = vx::tls::set_debug,
    .context_set_require_validation = vx::tls::set_require_validation,
};
