/*
 * Builds the OpenSSL settings that sessions share, and turns OpenSSL's message trace into lines
 * for a callback. Creation picks the server or client method, sets options and cipher lists, and
 * hands out a context only when all of it was accepted. Tracing can be switched on or off later:
 * OpenSSL then calls back with the context as its argument, and each message passes through one
 * memory buffer that is emptied afterwards.
 */
#include "netclient/tls/context.h"

namespace vx {
namespace {

// ChaCha20 comes first: a router's processor seldom has instructions for AES.
constexpr const char* tls13_suites = "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384";

constexpr const char* server_ciphers =
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-SHA:"
    "ECDHE-RSA-AES256-SHA:AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA:AES256-SHA";

constexpr const char* client_ciphers =
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:"
    "DHE-RSA-CHACHA20-POLY1305:DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-SHA:"
    "ECDHE-ECDSA-AES256-SHA:ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA:DHE-RSA-AES128-SHA:DHE-RSA-AES256-SHA:"
    "DHE-DES-CBC3-SHA:AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA:AES256-SHA:DES-CBC3-SHA";

// The lines given to on_trace point into the buffer, so they hold only until the reset below; a
// callback that wants to keep one must copy it.
void trace_message(int sent, int version, int type, const void* message, size_t length, SSL* ssl, void* owner) {
    const auto& context = *static_cast<ustream_ssl_context*>(owner);
    BIO* buffer = context.trace_buffer.get();
    SSL_trace(sent, version, type, message, length, ssl, buffer);

    char* text = nullptr;
    const auto size = static_cast<size_t>(BIO_get_mem_data(buffer, &text));
    for (const std::string_view line : split_words({text, size}, "\n"))
        context.on_trace(line);
    (void)BIO_reset(buffer);
}

} // namespace

std::unique_ptr<ustream_ssl_context> ustream_ssl_context::create(bool server) {
    auto context = std::make_unique<ustream_ssl_context>();
    context->openssl.reset(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
    SSL_CTX* settings = context->openssl.get();
    if (!settings)
        return nullptr;

    // With no verification demanded, a client's handshake goes on after a bad certificate, but
    // OpenSSL still records the verdict, which the session reads afterwards.
    SSL_CTX_set_verify(settings, SSL_VERIFY_NONE, nullptr);
    // A close without notice is an error, not an end of file: anyone on the path could cut a body that has no length.
    SSL_CTX_set_options(settings, SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // SSL_shutdown then only marks the connection as closed, so a session can be destroyed without
    // waiting for its transport.
    SSL_CTX_set_quiet_shutdown(settings, 1);
    // A write that has to wait is repeated from the stream's queue.
    SSL_CTX_set_mode(settings, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
    if (server) {
        SSL_CTX_set_options(settings, SSL_OP_NO_RENEGOTIATION);
        SSL_CTX_set_min_proto_version(settings, TLS1_2_VERSION);
    }

    // OpenSSL keeps the TLS 1.3 suites apart from the list for older versions, so both must be
    // set.
    if (SSL_CTX_set_ciphersuites(settings, tls13_suites) != 1 ||
        SSL_CTX_set_cipher_list(settings, server ? server_ciphers : client_ciphers) != 1)
        return nullptr;
    return context;
}

// OpenSSL keeps the address of this context, which therefore must not move. An empty callback
// switches tracing off, as does failing to get a buffer; a buffer once made is kept for the next
// time.
void ustream_ssl_context::trace_to(ustream_ssl_trace callback) {
    on_trace = callback;
    if (!trace_buffer)
        trace_buffer.reset(BIO_new(BIO_s_mem()));
    SSL_CTX_set_msg_callback(openssl.get(), on_trace && trace_buffer ? trace_message : nullptr);
    SSL_CTX_set_msg_callback_arg(openssl.get(), this);
}

} // namespace vx
