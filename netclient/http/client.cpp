/*
 * Runs HTTP requests for a zavuvoz client from the event loop. The zavuvoz_ functions wrap the
 * client in a short-lived http_exchange, which holds nothing but the reference. A request goes
 * connect, any writes, finish_request, while the phase moves from preparing through head_sent,
 * receiving_head and receiving_body back to idle. Arrivals, sent data and failures only arm the
 * step timer; step then does one piece of work and reports it by callback. Comparisons such as
 * phase_ > preparing rely on the order of the phase enumerators.
 */
#include "netclient/http/client.h"

#include "core/address.h"

#include <algorithm>
#include <array>

namespace vx {

using namespace std::string_view_literals;

// Drives a client through a request and its response. The connection only ever asks for a step; each step runs from the
// loop and ends with at most one callback, after which the client is not touched.
class http_exchange {
    using phase = zavuvoz::phase;

public:
    explicit http_exchange(zavuvoz& client) : client_{client} {}

    http_connection_settings& settings() { return client_.settings_; }
    void forget_challenge() { client_.authorization_ = {}; }
    int set_method(std::string_view method);
    int add_header(std::string_view name, std::string_view value);
    void reset_headers() { client_.headers_.clear(); }

    int connect();
    int write(byte_view data);
    int finish_request();
    size_t read(byte_span buffer);
    int redirect();
    void disconnect();
    static const http_connection* connection_of(const zavuvoz& client) { return client.connection_.get(); }

    void step();
    void fail(zavuvoz_error reason);

private:
    [[nodiscard]] bool under_way() const { return client_.phase_ > phase::preparing; }
    [[nodiscard]] bool has_body() const { return client_.method_ != "GET" && client_.method_ != "HEAD"; }
    [[nodiscard]] bool can_reuse_connection();
    [[nodiscard]] http_connection::events connection_events();
    // A zero timeout puts the work off to the loop, so step never runs inside the connection's or
    // the caller's own call.
    void ask_for_step() { uloop_timeout_set(client_.step_timer_, 0ms); }
    void note_activity();

    int send_head();
    bool resend();
    void receive_head();
    void on_head(http_head head);
    void receive_body();
    std::string_view peek_body();
    void end_response(bool whole);

    zavuvoz& client_;
};

namespace {

template <typename... Args>
void notify(const delegate<void(Args...)>& callback, std::type_identity_t<Args>... arguments) {
    if (callback)
        callback(arguments...);
}

bool carries_secret(std::string_view header_name) {
    return equal_ignoring_case(header_name, "Authorization") || equal_ignoring_case(header_name, "Cookie");
}

} // namespace

// --- The request ---

int http_exchange::set_method(std::string_view method) {
    static constexpr std::array methods{"GET"sv, "HEAD"sv, "POST"sv, "PUT"sv, "DELETE"sv};

    // The match is exact, so get is refused where GET is accepted, and the method can't change
    // once the head is out.
    const auto* known = std::ranges::find(methods, method);
    if (under_way() || known == methods.end())
        return -1;
    client_.method_ = *known;
    return 0;
}

int http_exchange::add_header(std::string_view name, std::string_view value) {
    // A line break in a name or value would start another line of the request.
    if (under_way() || concat(name, value).find_first_of("\r\n") != std::string::npos)
        return -1;
    client_.headers_.emplace_back(std::string{name}, std::string{value});
    return 0;
}

bool http_exchange::can_reuse_connection() {
    if (!client_.connection_ || under_way())
        return false;
    // What follows the last chunk has to be consumed before finished() is asked, or its bytes
    // would be taken for the start of the next response.
    peek_body(); // the trailer
    return client_.body_.finished() && client_.connection_->can_serve(client_.url, client_.proxy_target);
}

http_connection::events http_exchange::connection_events() {
    // The lambdas capture the client and not this, because the http_exchange that made them is a
    // temporary, gone before the connection calls back.
    zavuvoz* client = &client_;
    return {
        .readable = [client] { http_exchange{*client}.note_activity(); },
        .sent =
            [client] {
                client->progress_unreported_ = true;
                http_exchange{*client}.note_activity();
            },
        .failed = [client](zavuvoz_error reason) { http_exchange{*client}.fail(reason); },
        .log = [client](zavuvoz_log_kind kind, zstring_view text) { notify(client->callbacks.log, kind, text); },
    };
}

int http_exchange::connect() {
    // This has to run before the resets below, since the check reads the old body framing. A
    // connection with a response still under way is dropped, not drained.
    if (!can_reuse_connection() || client_.error_code)
        disconnect();

    ++client_.sequence;
    client_.response = {};
    client_.error_code.reset();
    client_.eof = client_.data_eof = client_.progress_unreported_ = false;
    client_.head_reader_ = {};
    client_.body_ = {};

    if (!client_.connection_) {
        client_.connection_ = std::make_unique<http_connection>(client_.settings_, connection_events(), client_.url,
                                                                client_.proxy_target);
        if (const auto opened = client_.connection_->open(client_.local_address, client_.remote_address); !opened) {
            disconnect();
            return opened.error();
        }
    }
    client_.phase_ = phase::preparing;
    return 0;
}

void http_exchange::disconnect() {
    uloop_timeout_cancel(client_.step_timer_);
    uloop_timeout_cancel(client_.silence_timer_);
    client_.connection_.reset();
    client_.phase_ = phase::idle;
}

int http_exchange::send_head() {
    // The first write or finish_request sends the head, and later writes find it sent. Writing
    // without connect, or after finish_request, gives -EINVAL.
    if (client_.phase_ != phase::preparing)
        return client_.phase_ == phase::head_sent ? 0 : -EINVAL;

    const zavuvoz_url& target = client_.target();
    // With a plain target the proxy reads the request itself, so it gets the whole URL and its own
    // credentials; a secure target is asked for by its location alone.
    const bool seen_by_proxy = client_.proxy_target && !target.secure;
    // A digest covers the request line's target, which for a plain proxy is the whole URL.
    const std::string request_target = seen_by_proxy ? target.to_string() : target.location;
    std::string head = concat(client_.method_, ' ', request_target, " HTTP/1.1\r\nHost: ", target.authority(), "\r\n");
    for (const auto& [name, value] : client_.headers_)
        head += concat(name, ": ", value, "\r\n");
    if (has_body())
        head += "Transfer-Encoding: chunked\r\n";
    if (seen_by_proxy)
        head += proxy_authorization_line(client_.url);
    if (target.credentials && client_.authorization_.challenged()) {
        const auto answer = client_.authorization_.answer(*target.credentials, client_.method_, request_target);
        if (!answer)
            return -EINVAL;
        head += concat("Authorization: ", *answer, "\r\n");
    }

    client_.connection_->send(head + "\r\n");
    client_.phase_ = phase::head_sent;
    return 0;
}

int http_exchange::write(byte_view data) {
    if (const int failure = has_body() ? send_head() : -EINVAL)
        return failure;
    // The size goes out in hex: 26 bytes become 1A, then the data and a line end. An empty chunk
    // would mark the end of the body, so empty data sends at most the head.
    if (!data.empty())
        client_.connection_->send(concat(strprintf("%zX\r\n", data.size()), text_of(data), "\r\n"));
    note_activity();
    return static_cast<int>(data.size());
}

int http_exchange::finish_request() {
    if (const int failure = send_head())
        return failure;
    if (has_body())
        client_.connection_->send("0\r\n\r\n");
    client_.phase_ = phase::receiving_head;
    note_activity();
    return 0;
}

bool http_exchange::resend() {
    // After a 401 the phase is still receiving_head, so connect opens a new connection; after a
    // finished response it may keep the old one.
    if (connect() != 0)
        return false;
    if (has_body() && client_.callbacks.write_body) {
        client_.callbacks.write_body(); // which ends the request when the body is out
        return true;
    }
    return finish_request() == 0;
}

// Gives 0 when the response is no redirect, 1 when the new request is started and -1 when it is
// refused or fails. The method stays as it was.
int http_exchange::redirect() {
    if (!zavuvoz_http_redirect_location(client_))
        return 0;
    // The target is worked out first, as resend clears the response that holds the location.
    auto next = zavuvoz_http_redirect_target(client_);
    if (!next || zavuvoz_http_redirect_leaves_tls(client_, *next))
        return -1;

    // This compares with the old target, so it has to come before the target is replaced. The
    // headers leave the client for good; a later request needs them added again.
    if (!next->same_origin(client_.target()))
        std::erase_if(client_.headers_, [](const zavuvoz::header& header) { return carries_secret(header.name); });
    zavuvoz_set_target(client_, std::move(*next));
    return resend() ? 1 : -1;
}

// --- The response ---

// A server that takes no more of the body is as silent as one that does not answer.
void http_exchange::note_activity() {
    // Before the head is sent there is no deadline; from then on each arrival, each piece sent and
    // each successful read starts it afresh.
    if (client_.phase_ >= phase::head_sent)
        uloop_timeout_set(client_.silence_timer_, client_.settings_.timeout);
    ask_for_step();
}

void http_exchange::fail(zavuvoz_error reason) {
    // The first reason is kept: a timeout followed by a failed connection is still reported as a
    // timeout.
    if (!client_.error_code)
        client_.error_code = reason;
    ask_for_step();
}

void http_exchange::step() {
    if (client_.phase_ == phase::idle)
        return;

    // What arrived before the connection failed may be the whole response; not so from a server that was refused.
    const auto error = client_.error_code;
    // Only a lost connection gets this grace: with bytes unread, or a body already complete, the
    // response is handled first. A timeout is reported at once.
    const bool worth_reading =
        error == ZAVUVOZ_ERROR_CONNECT && client_.phase_ >= phase::receiving_head &&
        (client_.connection_->unread() > 0 || (client_.phase_ == phase::receiving_body && client_.body_.complete()));
    if (error && !worth_reading) {
        // Disconnecting comes first because the callback may start a new request or destroy the
        // client.
        disconnect();
        notify(client_.callbacks.error, *error);
    } else if (std::exchange(client_.progress_unreported_, false)) {
        // The next step is booked before the callback, so that input which arrived along with the
        // progress is still handled.
        ask_for_step();
        notify(client_.callbacks.data_sent);
    } else if (client_.phase_ == phase::receiving_head) {
        receive_head();
    } else if (client_.phase_ == phase::receiving_body) {
        receive_body();
    }
}

void http_exchange::receive_head() {
    std::string_view input = client_.connection_->received();
    const size_t size = input.size();
    auto head = client_.head_reader_.feed(input);
    // feed shortens input by what it used: with 100 bytes received and 30 left, 70 are consumed.
    client_.connection_->consume(size - input.size());

    // The body may be in the buffer already, and no further event would announce it.
    if (size > 0)
        ask_for_step();
    if (head)
        on_head(std::move(*head));
    else if (client_.connection_->exhausted())
        end_response(false);
}

void http_exchange::on_head(http_head head) {
    constexpr int unauthorized = 401;

    // The old state is noted before learn changes it, so the request is repeated only once: a
    // second 401, from wrong credentials, goes to the listener as an ordinary response. Requests
    // with a body are not repeated here.
    const bool was_challenged = client_.authorization_.challenged();
    client_.authorization_.learn(head);
    if (head.status == unauthorized && !was_challenged && client_.authorization_.challenged() &&
        client_.target().credentials && !has_body()) {
        if (!resend()) {
            disconnect();
            notify(client_.callbacks.error, client_.error_code.emplace(ZAVUVOZ_ERROR_CONNECT));
        }
        return;
    }

    client_.body_ = client_.method_ == "HEAD" && !head.malformed ? http_body_framing{} : http_body_framing{head};
    client_.response = std::move(head);
    client_.phase_ = phase::receiving_body;
    notify(client_.callbacks.header_done);
}

std::string_view http_exchange::peek_body() {
    std::string_view input = client_.connection_->received();
    const size_t size = input.size();
    // peek takes framing such as chunk sizes off input, and only that is consumed; the body bytes
    // stay in the connection until read takes them.
    const std::string_view body = client_.body_.peek(input);
    client_.connection_->consume(size - input.size());
    return body;
}

void http_exchange::receive_body() {
    // A listener that leaves data unread is not called again until read copies something or the
    // connection reports an event, while the silence timer keeps running.
    if (!peek_body().empty())
        notify(client_.callbacks.data_read);
    else if (client_.body_.complete() || client_.body_.broken())
        end_response(client_.body_.complete());
    else if (client_.connection_->exhausted())
        end_response(client_.body_.ends_at_close());
    else if (client_.error_code)
        ask_for_step();
}

size_t http_exchange::read(byte_span buffer) {
    size_t copied = 0;
    // Each round takes one piece, so a read can span several chunks. The end of the body is
    // reported not here but by the step that note_activity books.
    while (client_.phase_ == phase::receiving_body && copied < buffer.size()) {
        const byte_view piece = bytes_of(peek_body().substr(0, buffer.size() - copied));
        if (piece.empty())
            break;
        std::ranges::copy(piece, buffer.subspan(copied).begin());
        client_.body_.advance(piece.size());
        client_.connection_->consume(piece.size());
        copied += piece.size();
    }
    if (copied > 0)
        note_activity();
    return copied;
}

void http_exchange::end_response(bool whole) {
    // eof says that the response is over, data_eof that it is whole. The callback comes in both
    // cases, so a listener has to check data_eof.
    client_.eof = true;
    client_.data_eof = whole;
    // Being idle before the callback lets the listener connect or redirect from within it, over
    // the same connection if that is kept.
    client_.phase_ = phase::idle;
    uloop_timeout_cancel(client_.silence_timer_);
    if (!whole || client_.connection_->exhausted() || client_.response.lists("connection", "close"))
        disconnect();
    notify(client_.callbacks.data_eof);
}

// --- The public names ---

zavuvoz::zavuvoz(zavuvoz_url address, zavuvoz_callbacks listener)
    : callbacks{listener}, url{std::move(address)}, step_timer_{[this] { http_exchange{*this}.step(); }},
      silence_timer_{[this] { http_exchange{*this}.fail(ZAVUVOZ_ERROR_TIMEDOUT); }} {}

zavuvoz::~zavuvoz() = default;

std::unique_ptr<zavuvoz> zavuvoz_new(std::string_view url, http_credentials credentials, zavuvoz_callbacks callbacks) {
    auto parsed = zavuvoz_url::parse(url, std::move(credentials));
    return parsed ? std::make_unique<zavuvoz>(std::move(*parsed), callbacks) : nullptr;
}

int zavuvoz_set_url(zavuvoz& client, std::string_view url, http_credentials credentials) {
    auto parsed = zavuvoz_url::parse(url, std::move(credentials));
    if (!parsed)
        return -1;
    // The parse came first, so a bad URL leaves the client as it was. Without a proxy target,
    // zavuvoz_set_target writes to url.
    client.proxy_target.reset();
    zavuvoz_set_target(client, std::move(*parsed));
    return 0;
}

int zavuvoz_set_proxy_url(zavuvoz& client, std::string_view target, http_credentials credentials) {
    auto parsed = zavuvoz_url::parse(target, std::move(credentials));
    if (!parsed)
        return -1;
    // From here on url is the proxy and proxy_target the address asked for through it.
    client.proxy_target = std::move(parsed);
    http_exchange{client}.forget_challenge();
    return 0;
}

void zavuvoz_set_target(zavuvoz& client, zavuvoz_url target) {
    (client.proxy_target ? *client.proxy_target : client.url) = std::move(target);
    http_exchange{client}.forget_challenge();
}

int zavuvoz_set_timeout(zavuvoz& client, milliseconds timeout) {
    if (timeout <= 0ms)
        return -EINVAL;
    http_exchange{client}.settings().timeout = timeout;
    return 0;
}

void zavuvoz_http_set_address_family(zavuvoz& client, int family) {
    http_exchange{client}.settings().address_family = family;
}

void zavuvoz_http_set_ssl_ctx(zavuvoz& client, const ustream_ssl_operations* operations, ustream_ssl_context* context,
                              bool require_validation) {
    http_exchange exchange{client};
    // The connection in place was made with the old settings, so it goes before they change. The
    // context stays the caller's and has to outlive its use here.
    exchange.disconnect();
    exchange.settings().ssl_operations = operations;
    exchange.settings().ssl_context = context;
    exchange.settings().require_validation = require_validation;
}

int zavuvoz_http_set_request_type(zavuvoz& client, std::string_view method) {
    return http_exchange{client}.set_method(method);
}

int zavuvoz_http_set_header(zavuvoz& client, std::string_view name, std::string_view value) {
    return http_exchange{client}.add_header(name, value);
}

void zavuvoz_http_reset_headers(zavuvoz& client) {
    http_exchange{client}.reset_headers();
}

int zavuvoz_connect(zavuvoz& client) {
    return http_exchange{client}.connect();
}

int zavuvoz_write(zavuvoz& client, byte_view data) {
    return http_exchange{client}.write(data);
}

int zavuvoz_request(zavuvoz& client) {
    return http_exchange{client}.finish_request();
}

size_t zavuvoz_read(zavuvoz& client, byte_span buffer) {
    return http_exchange{client}.read(buffer);
}

std::optional<zstring_view> zavuvoz_http_redirect_location(const zavuvoz& client) {
    constexpr std::array redirecting_statuses{301, 302, 307};

    if (!std::ranges::contains(redirecting_statuses, client.response.status))
        return std::nullopt;
    return client.response.header("location");
}

std::optional<zavuvoz_url> zavuvoz_http_redirect_target(const zavuvoz& client) {
    return zavuvoz_http_redirect_location(client).and_then(
        [&](zstring_view location) { return client.target().resolve(location); });
}

bool zavuvoz_http_redirect_leaves_tls(const zavuvoz& client, const zavuvoz_url& next) {
    return client.target().secure && !next.secure;
}

int zavuvoz_http_redirect(zavuvoz& client) {
    return http_exchange{client}.redirect();
}

void zavuvoz_disconnect(zavuvoz& client) {
    http_exchange{client}.disconnect();
}

size_t zavuvoz_pending_bytes(const zavuvoz& client, bool write_side) {
    const http_connection* connection = http_exchange::connection_of(client);
    if (!connection)
        return 0;
    return write_side ? connection->unsent() : connection->unread();
}

zavuvoz_endpoint zavuvoz_get_addr(const sockaddr_storage& address) {
    byte_reader reader{object_bytes(address)};
    // Ports are stored in network order: the bytes 1F 90 come out as 8080.
    if (address.ss_family == AF_INET) {
        const auto ipv4 = reader.object<sockaddr_in>();
        return {ip_address{ipv4.sin_addr}.to_string(), ntohs(ipv4.sin_port)};
    }
    if (address.ss_family == AF_INET6) {
        const auto ipv6 = reader.object<sockaddr_in6>();
        return {ip_address{ipv6.sin6_addr}.to_string(), ntohs(ipv6.sin6_port)};
    }
    return {"Unknown"};
}

const char* zavuvoz_strerror(int code) {
    constexpr std::array texts{"unknown error",    "connect failed",  "timeout",
                               "ssl invalid cert", "ssl cn mismatch", "missing ssl context"};
    // The code is the index, so 2 gives timeout, while -1 and 6 both give invalid error code.
    return code >= 0 && std::cmp_less(code, texts.size()) ? texts[static_cast<size_t>(code)] : "invalid error code";
}

} // namespace vx
