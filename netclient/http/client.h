// An HTTP/1.1 client on the event loop (link `http`).
//
//     auto client = zavuvoz_new(url, {}, {.data_read = ..., .data_eof = ..., .error = ...});
//     zavuvoz_connect(*client);                  before every request; an idle connection is used again
//     zavuvoz_http_set_header(*client, ...);
//     zavuvoz_write(*client, body);              any number of times, for POST, PUT and DELETE; data_sent tells
//                                                when the connection has taken some of it
//     zavuvoz_request(*client);
//
// A request ends with exactly one call of data_eof or error, unless it is abandoned for another. Callbacks come from
// the loop, and may start a new request or destroy the client; only `log` and `write_body` may not.
#pragma once

#include "netclient/http/authorization.h"
#include "netclient/http/connection.h"

#include <memory>
#include <vector>

namespace vx {

struct zavuvoz_callbacks {
    delegate<void()> data_read; // zavuvoz_read has something
    delegate<void()> data_sent;
    delegate<void()> data_eof;
    delegate<void()> header_done;
    delegate<void(zavuvoz_error)> error;
    delegate<void(zavuvoz_log_kind, zstring_view text)> log;
    delegate<void()> write_body; // a redirected request needs its body once more, and then zavuvoz_request
};

class VX_EXPORT zavuvoz : pinned {
public:
    zavuvoz(zavuvoz_url address, zavuvoz_callbacks listener);
    ~zavuvoz();

    // The URL that is asked for, with or without a proxy.
    [[nodiscard]] const zavuvoz_url& target() const { return proxy_target ? *proxy_target : url; }
    // The server's certificate is sound but for another name, and validation was not required.
    [[nodiscard]] bool name_mismatch() const { return connection_ && connection_->name_mismatch(); }

    zavuvoz_callbacks callbacks;
    zavuvoz_url url; // of the proxy, when there is a proxy_target
    std::optional<zavuvoz_url> proxy_target;
    sockaddr_storage local_address{};
    sockaddr_storage remote_address{};

    http_head response;
    std::optional<zavuvoz_error> error_code;
    bool eof = false;      // the response has ended
    bool data_eof = false; // and it was whole
    unsigned sequence = 0; // counts the requests

private:
    friend class http_exchange;

    enum class phase : uint8_t { idle, preparing, head_sent, receiving_head, receiving_body };

    struct header {
        std::string name;
        std::string value;
    };

    http_connection_settings settings_;
    std::string_view method_ = "GET";
    std::vector<header> headers_;
    http_authorization authorization_;

    std::unique_ptr<http_connection> connection_;
    phase phase_ = phase::idle;
    http_head_reader head_reader_;
    http_body_framing body_;
    bool progress_unreported_ = false;

    uloop_timeout step_timer_;
    uloop_timeout silence_timer_;
};

// Null for a bad URL.
[[nodiscard]] VX_EXPORT std::unique_ptr<zavuvoz> zavuvoz_new(std::string_view url, http_credentials credentials,
                                                             zavuvoz_callbacks callbacks);

inline void zavuvoz_free(std::unique_ptr<zavuvoz>& client) {
    client.reset();
}

// --- Settings. Those that return an int give 0, or -1 where nothing else is said. ---

// Also ends the use of a proxy.
VX_EXPORT int zavuvoz_set_url(zavuvoz& client, std::string_view url, http_credentials credentials = {});
// Makes the client's own URL a proxy on the way to `target`. An https target is reached through a tunnel.
VX_EXPORT int zavuvoz_set_proxy_url(zavuvoz& client, std::string_view target, http_credentials credentials = {});
// Changes what is asked for, and keeps the proxy.
VX_EXPORT void zavuvoz_set_target(zavuvoz& client, zavuvoz_url target);
// For connecting, and for each silence of the server's. -EINVAL unless it is positive.
VX_EXPORT int zavuvoz_set_timeout(zavuvoz& client, milliseconds timeout);
VX_EXPORT void zavuvoz_http_set_address_family(zavuvoz& client, int family);
// Closes the connection. The context must outlive the client.
VX_EXPORT void zavuvoz_http_set_ssl_ctx(zavuvoz& client, const ustream_ssl_operations* operations,
                                        ustream_ssl_context* context, bool require_validation);

// These stay in force for later requests, and are refused while one is under way.
VX_EXPORT int zavuvoz_http_set_request_type(zavuvoz& client, std::string_view method);
VX_EXPORT int zavuvoz_http_set_header(zavuvoz& client, std::string_view name, std::string_view value);
VX_EXPORT void zavuvoz_http_reset_headers(zavuvoz& client);

// --- A request ---

// Abandons what is under way and readies a new request. Returns 0 or a zavuvoz_error.
[[nodiscard]] VX_EXPORT int zavuvoz_connect(zavuvoz& client);
// Returns the length, or a negative errno.
VX_EXPORT int zavuvoz_write(zavuvoz& client, byte_view data);
// Ends the request and waits for the response. Returns 0 or a negative errno.
[[nodiscard]] VX_EXPORT int zavuvoz_request(zavuvoz& client);
// Copies bytes of the body, and returns the count.
VX_EXPORT size_t zavuvoz_read(zavuvoz& client, byte_span buffer);
// Where the response redirects to, as the server wrote it, if it does.
[[nodiscard]] VX_EXPORT std::optional<zstring_view> zavuvoz_http_redirect_location(const zavuvoz& client);
// Where the response redirects to, if it does and the place is one of HTTP's.
[[nodiscard]] VX_EXPORT std::optional<zavuvoz_url> zavuvoz_http_redirect_target(const zavuvoz& client);
// Whether following the redirect would take what was asked for over https to plain http, where anyone on the way
// could read the request and change the answer. Such a redirect is refused.
[[nodiscard]] VX_EXPORT bool zavuvoz_http_redirect_leaves_tls(const zavuvoz& client, const zavuvoz_url& next);
// From header_done: 1 when the response redirects and the new request is out, 0 when it does not, -1 when that failed
// or was refused, or leads to another scheme.
[[nodiscard]] VX_EXPORT int zavuvoz_http_redirect(zavuvoz& client);
VX_EXPORT void zavuvoz_disconnect(zavuvoz& client);

[[nodiscard]] VX_EXPORT size_t zavuvoz_pending_bytes(const zavuvoz& client, bool write_side);

struct zavuvoz_endpoint {
    std::string address; // "Unknown" for another family
    uint16_t port = 0;
};

[[nodiscard]] VX_EXPORT zavuvoz_endpoint zavuvoz_get_addr(const sockaddr_storage& address);
[[nodiscard]] VX_EXPORT const char* zavuvoz_strerror(int code);

} // namespace vx
