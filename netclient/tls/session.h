// One TLS connection: the engine behind a ustream_ssl_stream.
#pragma once

#include "core/uloop.h"
#include "netclient/tls/context.h"

namespace vx::tls {

class session final : public ustream_ssl_engine {
public:
    session(ustream_ssl_stream& stream, ustream_ssl_context& context);
    ~session() override;

    // These give the session its transport; false when OpenSSL refuses.
    [[nodiscard]] bool attach(int fd);
    [[nodiscard]] bool attach(ustream& lower);

    // Moves the handshake, the input and the queued output as far as they go now. True when anything was read.
    bool serve();

    int write(byte_view plaintext) override;
    void read_blocked_changed() override;
    bool poll() override;

private:
    [[nodiscard]] bool shake_hands();
    void judge_peer();
    bool read_available();
    // Whether a call that did not succeed only has to wait. Otherwise the session has ended.
    bool must_wait(int result);
    void report_error() const;
    void on_lower_written(size_t count) const;
    void on_lower_state();

    ustream_ssl_stream& stream_;
    ustream* lower_ = nullptr;
    c_ptr<BIO_METHOD, BIO_meth_free> stream_method_;
    c_ptr<SSL, SSL_free> ssl_;
    std::string error_text_;
    bool failed_ = false;

    uloop_fd socket_{[this](unsigned) { serve(); }};
    uloop_timeout resume_timer_{bind<&session::serve>(this)};
    uloop_timeout error_timer_{bind<&session::report_error>(this)};
};

} // namespace vx::tls
