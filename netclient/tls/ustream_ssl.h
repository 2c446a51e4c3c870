// TLS under a buffered stream. The owner reads and writes plaintext as on any ustream, while the ciphertext travels
// over a socket or over another stream. What is written before the handshake has ended waits for it.
//
// The library, vodurevori-vaz.so, is loaded at run time and exports one table, `ustream_ssl_ops`; so a program that
// happens to need no TLS does not pay for loading OpenSSL.
#pragma once

#include "core/delegate.h"
#include "core/text.h"
#include "core/ustream.h"

#include <memory>
#include <string>

namespace vx {

// Certificates and settings, shared by streams and outliving them.
struct ustream_ssl_context;

// The library's side of a stream.
class ustream_ssl_engine {
public:
    virtual ~ustream_ssl_engine() = default;

    virtual int write(byte_view plaintext) = 0;
    virtual void read_blocked_changed() = 0;
    virtual bool poll() = 0;
};

// Only notify_error and notify_state may free or destroy the stream.
class ustream_ssl_stream final : public ustream {
public:
    using problem_callback = delegate<void(int code, zstring_view text)>;

    // The certificate did not verify. Unless the context requires validation, it is for the owner to decide: after
    // ustream_set_write_error here or in notify_connected, no plaintext is sent.
    problem_callback notify_verify_error;
    delegate<void()> notify_connected;
    problem_callback notify_error;

    std::string peer_name;   // a host name or address that the peer's certificate should hold
    std::string server_name; // for SNI; set it before wrapping

    int error = 0;
    bool connected = false;
    bool server = false;
    bool valid_cert = false;
    bool valid_cn = false;

    std::unique_ptr<ustream_ssl_engine> engine;

private:
    int link_write(byte_view data, bool /*more*/) override { return engine ? engine->write(data) : -1; }
    bool link_poll() override { return engine && engine->poll(); }
    void link_free() override { engine.reset(); }

    void link_read_blocked() override {
        if (engine)
            engine->read_blocked_changed();
    }
};

using ustream_ssl_trace = delegate<void(std::string_view line)>;

// Those that return an int give 0 or -1.
struct ustream_ssl_operations {
    ustream_ssl_context* (*context_new)(bool server);
    // These two read PEM or DER.
    int (*context_set_crt_file)(ustream_ssl_context&, zstring_view path);
    int (*context_set_key_file)(ustream_ssl_context&, zstring_view path);
    int (*context_add_ca_crt_file)(ustream_ssl_context&, zstring_view path);
    void (*context_free)(ustream_ssl_context*);

    // These two start the handshake. The socket or the lower stream stays the caller's, and must outlive the stream.
    int (*init_fd)(ustream_ssl_stream&, int fd, ustream_ssl_context&, bool server);
    int (*init)(ustream_ssl_stream&, ustream& lower, ustream_ssl_context&, bool server);
    int (*set_peer_cn)(ustream_ssl_stream&, std::string_view name);

    int (*context_set_ciphers)(ustream_ssl_context&, zstring_view list);
    void (*context_set_debug)(ustream_ssl_context&, int level, ustream_ssl_trace);
    // A peer whose certificate does not verify fails the handshake, and one with the wrong name is sent nothing.
    int (*context_set_require_validation)(ustream_ssl_context&, bool required);
};

using ustream_ssl_context_ptr = std::unique_ptr<ustream_ssl_context, void (*)(ustream_ssl_context*)>;

} // namespace vx
