#include "netclient/download/download.h"

#include "core/files.h"

#include <array>
#include <cstdio>

namespace vx::download {
namespace {

enum http_status : uint16_t { ok = 200, no_content = 204, partial_content = 206, range_not_satisfiable = 416 };

constexpr size_t block_size = size_t{64} * 1024;
// How much of a body may wait to be sent before more of it is read.
constexpr size_t send_window = size_t{64} * 1024;

struct error_description {
    const char* text;
    exit_status status;
};

error_description describe(zavuvoz_error code) {
    switch (code) {
    case ZAVUVOZ_ERROR_CONNECT:
        return {"Connection failed", network_failure};
    case ZAVUVOZ_ERROR_TIMEDOUT:
        return {"Connection timed out", network_failure};
    case ZAVUVOZ_ERROR_SSL_INVALID_CERT:
        return {"Invalid SSL certificate", certificate_failure};
    case ZAVUVOZ_ERROR_SSL_CN_MISMATCH:
        return {"Server hostname does not match SSL certificate", certificate_failure};
    default:
        return {"Unknown error", setup_failure};
    }
}

// The start of "bytes START-END/TOTAL".
std::optional<uint64_t> range_start(std::string_view text) {
    const auto start = consume_prefix(text, "bytes ") ? take_number<uint64_t>(text) : std::nullopt;
    const bool sound = consume_prefix(text, "-") && take_number<uint64_t>(text) && consume_prefix(text, "/") &&
                       parse_number<uint64_t>(text);
    return sound ? start : std::nullopt;
}

} // namespace

exit_status transfer::run(std::string_view url) {
    if (!create_client(url)) {
        options_.say("Failed to allocate zavuvoz context\n");
        return setup_failure;
    }
    if ((client_->url.secure || client_->target().secure) && !job_.tls.equip(*client_))
        return setup_failure;

    first_target_ = client_->target();
    job_.destination.select(first_target_);
    resume_offset_ = job_.destination.resumable_size();
    send_request();
    while (!status_)
        uloop_run();
    return *status_;
}

void transfer::finish(exit_status status) {
    body_unsent_ = false;
    progress_.reset();
    zavuvoz_disconnect(*client_);
    status_ = status;
    uloop_end();
}

// --- The request ---

bool transfer::create_client(std::string_view url) {
    const auto target = zavuvoz_url::parse(url);
    if (!target)
        return false;

    const zavuvoz_callbacks callbacks{
        .data_read = bind<&transfer::on_data>(this),
        .data_sent = bind<&transfer::send_body>(this),
        .data_eof = bind<&transfer::on_end>(this),
        .header_done = bind<&transfer::on_head>(this),
        .error = bind<&transfer::on_error>(this),
        .log = bind<&transfer::on_log>(this),
        .write_body = bind<&transfer::write_body>(this),
    };
    const char* proxy = options_.use_proxy ? std::getenv(target->secure ? "https_proxy" : "http_proxy") : nullptr;
    const bool proxied = proxy && *proxy;
    client_ = proxied ? zavuvoz_new(proxy, {}, callbacks) : zavuvoz_new(url, options_.credentials, callbacks);
    if (!client_ || (proxied && zavuvoz_set_proxy_url(*client_, url, options_.credentials) < 0))
        return false;

    zavuvoz_http_set_address_family(*client_, options_.address_family);
    if (options_.timeout)
        zavuvoz_set_timeout(*client_, *options_.timeout);
    zavuvoz_http_set_request_type(*client_, job_.body ? "POST" : "GET");
    return true;
}

void transfer::set_headers() {
    zavuvoz_http_reset_headers(*client_);
    for (const auto& [name, value] : options_.headers)
        zavuvoz_http_set_header(*client_, name, value);
    zavuvoz_http_set_header(*client_, "User-Agent", options_.user_agent);
    if (job_.body)
        zavuvoz_http_set_header(*client_, "Content-Type",
                                options_.content_type.value_or("application/x-www-form-urlencoded"));
    if (resume_offset_ > 0)
        zavuvoz_http_set_header(*client_, "Range", concat("bytes=", std::to_string(resume_offset_), '-'));
}

void transfer::send_request() {
    if (options_.content_type && !job_.body)
        return fail_to_send(strerror(EINVAL));
    if (const int error = zavuvoz_connect(*client_))
        return fail_to_send(zavuvoz_strerror(error));
    const auto [address, port] = zavuvoz_get_addr(client_->remote_address);
    options_.say("Connecting to %s:%d\n", address.c_str(), port);

    set_headers();
    if (job_.body)
        write_body();
    else
        end_request();
}

// From the start, also when a redirect asks for the body again.
void transfer::write_body() {
    job_.body->rewind();
    body_unsent_ = true;
    send_body();
}

// As much as the connection takes, and the rest when it has sent that.
void transfer::send_body() {
    while (body_unsent_ && zavuvoz_pending_bytes(*client_, true) < send_window) {
        const auto block = job_.body->next();
        if (!block)
            return fail_to_send(strerror(block.error()));
        if (block->empty()) {
            body_unsent_ = false;
            return end_request();
        }
        if (const int written = zavuvoz_write(*client_, bytes_of(*block)); written < 0)
            return fail_to_send(strerror(-written));
    }
}

void transfer::end_request() {
    if (const int error = zavuvoz_request(*client_))
        fail_to_send(strerror(-error));
}

void transfer::fail_to_send(const char* reason) {
    options_.say("Failed to send request: %s\n", reason);
    finish(network_failure);
}

// --- The head ---

void transfer::on_head() {
    if (client_->name_mismatch())
        options_.say("Connection error: %s (ignored)\n", describe(ZAVUVOZ_ERROR_SSL_CN_MISMATCH).text);
    if (follow_redirect())
        return;

    const int status = client_->response.status;
    if (status == no_content && resume_offset_ > 0) {
        // From the URL that the user gave: their headers may hold secrets that a redirect had dropped.
        resume_offset_ = 0;
        zavuvoz_set_target(*client_, first_target_);
        send_request();
    } else if (status == ok || status == no_content) {
        begin_output(0);
    } else if (status == partial_content) {
        on_partial_content();
    } else if (status == range_not_satisfiable) {
        options_.say("File download already fully retrieved; nothing to do.\n");
        finish(success);
    } else {
        options_.say("HTTP error %d\n", status);
        finish(http_failure);
    }
}

// Whether the response was a redirect, and has been dealt with.
bool transfer::follow_redirect() {
    const auto location = zavuvoz_http_redirect_location(*client_);
    if (!location || job_.redirects_left == 0)
        return false;
    --job_.redirects_left;

    const auto next = zavuvoz_http_redirect_target(*client_);
    if (!next) {
        options_.say("Failed to redirect to %s on %s\n", location->c_str(), client_->target().host.c_str());
        finish(http_failure);
    } else if (zavuvoz_http_redirect_leaves_tls(*client_, *next)) {
        options_.say("Refused to follow a redirect from https to plain http: %s\n", next->to_string().c_str());
        finish(http_failure);
    } else if (next->secure && !job_.tls.equip(*client_)) {
        finish(setup_failure);
    } else if (zavuvoz_http_redirect(*client_) < 0) {
        options_.say("Failed to redirect to %s on %s\n", next->location.c_str(), next->host.c_str());
        finish(http_failure);
    } else {
        options_.say("Redirected to %s on %s\n", next->location.c_str(), next->host.c_str());
    }
    return true;
}

void transfer::on_partial_content() {
    const auto range = client_->response.header("content-range");
    const auto start = range.and_then(range_start);
    // A start beyond what the file holds would leave a hole in it.
    if (options_.resume && start && *start <= resume_offset_)
        return begin_output(*start);

    if (!options_.resume)
        options_.say("Error: Partial content received, full content requested\n");
    else
        options_.say("Content-Range header is %s\n", range ? "invalid" : "missing");
    finish(http_failure);
}

void transfer::begin_output(uint64_t offset) {
    if (options_.spider)
        return;
    if (!job_.destination.open(offset))
        return finish(output_failure);

    written_ = offset;
    if (!options_.quiet) {
        const auto total = client_->response.content_length().transform([&](uint64_t rest) { return offset + rest; });
        progress_.emplace(progress{job_.destination.name(), offset, offset, total});
    }
}

// --- The body ---

void transfer::on_data() {
    std::array<uint8_t, block_size> block;
    while (const size_t count = zavuvoz_read(*client_, block)) {
        if (options_.spider)
            continue;
        if (const auto result = write_all(job_.destination.fd(), byte_view{block}.first(count)); !result) {
            finish(output_failure);
            options_.say("Cannot write output file: %s\n", strerror(result.error()));
            return;
        }
        written_ += count;
        if (progress_)
            progress_->add(count);
    }
}

void transfer::on_end() {
    finish(client_->data_eof ? success : network_failure);
    if (client_->data_eof)
        options_.say("Download completed (%llu bytes)\n", static_cast<unsigned long long>(written_));
    else
        options_.say("Connection reset prematurely\n");
}

void transfer::on_error(zavuvoz_error code) {
    const auto [text, status] = describe(code);
    finish(status);
    options_.say("Connection error: %s\n", text);
}

void transfer::on_log(zavuvoz_log_kind kind, zstring_view text) const {
    const bool from_verifying = kind == zavuvoz_log_kind::ssl_verify_error;
    std::fprintf(stderr, "%s: %s\n", from_verifying ? "SSL verify error" : "SSL error", text.c_str());
    if (from_verifying && !options_.check_certificate)
        options_.say("Connection error: %s (ignored)\n", describe(ZAVUVOZ_ERROR_SSL_INVALID_CERT).text);
}

} // namespace vx::download
