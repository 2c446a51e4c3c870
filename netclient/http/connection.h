// The way to an HTTP server: a TCP connection, perhaps through a proxy's tunnel, perhaps under TLS.
//
// Bytes may be sent at once; they wait until the way is open and the server has proved who it is. The callbacks come
// from inside the streams, so the owner must not destroy the connection in them.
#pragma once

#include "core/delegate.h"
#include "core/unique_fd.h"
#include "core/ustream.h"
#include "netclient/http/response.h"
#include "netclient/http/url.h"
#include "netclient/tls/ustream_ssl.h"

#include <expected>
#include <sys/socket.h>

namespace vx {

enum zavuvoz_error : uint8_t {
    ZAVUVOZ_ERROR_UNKNOWN,
    ZAVUVOZ_ERROR_CONNECT,
    ZAVUVOZ_ERROR_TIMEDOUT,
    ZAVUVOZ_ERROR_SSL_INVALID_CERT,
    ZAVUVOZ_ERROR_SSL_CN_MISMATCH,
    ZAVUVOZ_ERROR_MISSING_SSL_CONTEXT,
};

enum class zavuvoz_log_kind : uint8_t { ssl_error, ssl_verify_error };

struct http_connection_settings {
    milliseconds timeout = 30s;
    int address_family = AF_UNSPEC;
    const ustream_ssl_operations* ssl_operations = nullptr;
    ustream_ssl_context* ssl_context = nullptr;
    bool require_validation = true;
};

// The header line that presents a proxy's credentials to it; empty when there are none.
[[nodiscard]] std::string proxy_authorization_line(const zavuvoz_url& proxy);

class http_connection : pinned {
public:
    struct events {
        delegate<void()> readable; // or ended
        delegate<void()> sent;
        delegate<void(zavuvoz_error)> failed;
        delegate<void(zavuvoz_log_kind, zstring_view text)> log;
    };

    // `peer` is the server itself, or the proxy that leads to it.
    http_connection(const http_connection_settings& settings, events listener, zavuvoz_url peer,
                    std::optional<zavuvoz_url> beyond);

    // Blocks for the name lookup and the TCP handshake.
    [[nodiscard]] std::expected<void, zavuvoz_error> open(sockaddr_storage& local, sockaddr_storage& remote);

    // Whether a request to that server can follow on this connection.
    [[nodiscard]] bool can_serve(const zavuvoz_url& peer, const std::optional<zavuvoz_url>& beyond);

    void send(std::string_view data);
    // Also what the tunnel's TLS has passed down to the proxy's connection.
    [[nodiscard]] size_t unsent() const {
        return held_.size() + top_->output.size() + (top_ == &plain_ ? 0 : plain_.output.size());
    }

    [[nodiscard]] std::string_view received() const { return tunnel_reply_ ? "" : ustream_get_read_text(*top_); }
    [[nodiscard]] size_t unread() const { return tunnel_reply_ ? 0 : top_->input.size(); }
    void consume(size_t count) { ustream_consume(*top_, count); }
    // The server has closed its side, and everything has been read.
    [[nodiscard]] bool exhausted() const { return top_->eof && received().empty(); }

    // The certificate is sound, and made out to someone else.
    [[nodiscard]] bool name_mismatch() const { return name_mismatch_; }

private:
    [[nodiscard]] bool tunnels() const { return beyond_ && beyond_->secure; }
    void put_on_top(ustream& stream);
    void prepare_tls(ustream_ssl_stream& stream, const std::string& host);
    void on_input();
    void enter_tunnel();
    void on_tls_connected(ustream_ssl_stream& stream);

    http_connection_settings settings_;
    events listener_;
    zavuvoz_url peer_;
    std::optional<zavuvoz_url> beyond_;

    // From the bottom up. One of the middle two is in use.
    unique_fd socket_;
    ustream_fd plain_;
    ustream_ssl_stream peer_tls_;
    ustream_ssl_stream tunnel_tls_;
    ustream* top_ = &plain_;

    std::optional<http_head_reader> tunnel_reply_; // while the proxy has not answered
    std::string held_;                             // what was sent meanwhile
    bool name_mismatch_ = false;
    uloop_timeout tunnel_timer_{bind<&http_connection::enter_tunnel>(this)};
};

} // namespace vx
