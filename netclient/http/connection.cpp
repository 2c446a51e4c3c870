#include "netclient/http/connection.h"

#include "core/address.h"
#include "core/usock.h"
#include "netclient/http/authorization.h"

namespace vx {
namespace {

constexpr size_t input_size = size_t{128} * 1024;
constexpr size_t output_chunk_size = size_t{16} * 1024;

unsigned socket_type(int family) {
    return usock_nonblocking | (family == AF_INET ? usock_ipv4_only : 0) | (family == AF_INET6 ? usock_ipv6_only : 0);
}

std::string tunnel_request(const zavuvoz_url& proxy, zavuvoz_url target) {
    target.port = target.effective_port();
    const std::string authority = target.authority();
    return concat("CONNECT ", authority, " HTTP/1.1\r\nHost: ", authority, "\r\n", proxy_authorization_line(proxy),
                  "\r\n");
}

} // namespace

std::string proxy_authorization_line(const zavuvoz_url& proxy) {
    const auto value = proxy.credentials.and_then(http_basic_authorization);
    return value ? concat("Proxy-Authorization: ", *value, "\r\n") : "";
}

http_connection::http_connection(const http_connection_settings& settings, events listener, zavuvoz_url peer,
                                 std::optional<zavuvoz_url> beyond)
    : settings_{settings}, listener_{listener}, peer_{std::move(peer)}, beyond_{std::move(beyond)} {}

std::expected<void, zavuvoz_error> http_connection::open(sockaddr_storage& local, sockaddr_storage& remote) {
    if ((peer_.secure || tunnels()) && !(settings_.ssl_operations && settings_.ssl_context))
        return std::unexpected{ZAVUVOZ_ERROR_MISSING_SSL_CONTEXT};

    auto socket = usock_inet_timeout(socket_type(settings_.address_family), peer_.host, peer_.effective_port(), &remote,
                                     settings_.timeout);
    if (!socket)
        return std::unexpected{socket.error() == ETIMEDOUT ? ZAVUVOZ_ERROR_TIMEDOUT : ZAVUVOZ_ERROR_CONNECT};
    socket_ = std::move(*socket);
    socklen_t length = sizeof(local);
    getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&local), &length);

    if (peer_.secure)
        prepare_tls(peer_tls_, peer_.host);
    else
        put_on_top(plain_);
    if ((peer_.secure ? settings_.ssl_operations->init_fd(peer_tls_, socket_.get(), *settings_.ssl_context, false)
                      : ustream_fd_init(plain_, socket_.get())) < 0)
        return std::unexpected{ZAVUVOZ_ERROR_CONNECT};

    if (tunnels()) {
        send(tunnel_request(peer_, *beyond_));
        tunnel_reply_.emplace();
    }
    return {};
}

bool http_connection::can_serve(const zavuvoz_url& peer, const std::optional<zavuvoz_url>& beyond) {
    ustream_poll(*top_);
    const bool same_way =
        peer_.same_origin(peer) && (beyond && beyond_ ? beyond_->same_origin(*beyond) : !beyond && !beyond_);
    return same_way && !top_->eof && !top_->write_error && unread() == 0 && unsent() == 0;
}

void http_connection::send(std::string_view data) {
    if (tunnel_reply_)
        held_ += data;
    else
        ustream_write(*top_, data);
}

void http_connection::put_on_top(ustream& stream) {
    top_ = &stream;
    stream.input.chunk_size = input_size;
    stream.output.chunk_size = output_chunk_size;
    stream.notify_read = [this](size_t) { on_input(); };
    stream.notify_state = bind<&http_connection::on_input>(this);
    stream.notify_write = [this](size_t count) {
        if (count > 0)
            listener_.sent();
    };
}

void http_connection::on_input() {
    // The stream's callbacks change hands when the tunnel opens, which must not happen inside one of them.
    if (tunnel_reply_)
        uloop_timeout_set(tunnel_timer_, 0ms);
    else
        listener_.readable();
}

void http_connection::enter_tunnel() {
    if (!tunnel_reply_ || !beyond_)
        return;
    std::string_view input = ustream_get_read_text(*top_);
    const size_t size = input.size();
    const auto reply = tunnel_reply_->feed(input);
    consume(size - input.size());
    if (!reply && !top_->eof)
        return;
    if (!reply || reply->status / 100 != 2) {
        listener_.failed(ZAVUVOZ_ERROR_CONNECT);
        return;
    }

    ustream& lower = *top_;
    tunnel_reply_.reset();
    prepare_tls(tunnel_tls_, beyond_->host);
    if (settings_.ssl_operations->init(tunnel_tls_, lower, *settings_.ssl_context, false) < 0)
        listener_.failed(ZAVUVOZ_ERROR_CONNECT);
    else
        send(std::exchange(held_, {}));
}

// --- TLS ---

void http_connection::prepare_tls(ustream_ssl_stream& stream, const std::string& host) {
    put_on_top(stream);
    settings_.ssl_operations->set_peer_cn(stream, host);
    if (!ip_address::parse(host))
        stream.server_name = host;

    stream.notify_connected = [this, &stream] { on_tls_connected(stream); };
    stream.notify_verify_error = [this](int, zstring_view text) {
        listener_.log(zavuvoz_log_kind::ssl_verify_error, text);
    };
    stream.notify_error = [this](int, zstring_view text) {
        listener_.log(zavuvoz_log_kind::ssl_error, text);
        listener_.failed(ZAVUVOZ_ERROR_CONNECT);
    };
}

// Runs before anything is sent, so a server that is not the right one learns nothing of the request.
void http_connection::on_tls_connected(ustream_ssl_stream& stream) {
    name_mismatch_ |= stream.valid_cert && !stream.valid_cn;
    if (stream.valid_cn || !settings_.require_validation)
        return;
    ustream_set_write_error(stream);
    listener_.failed(stream.valid_cert ? ZAVUVOZ_ERROR_SSL_CN_MISMATCH : ZAVUVOZ_ERROR_SSL_INVALID_CERT);
}

} // namespace vx
