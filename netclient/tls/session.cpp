/*
 * Runs one TLS connection between a plaintext stream and its transport, which is either a socket
 * or another stream reached through a custom BIO. Events from the transport lead to serve, which
 * first finishes the handshake, then sends queued output, then reads until OpenSSL has to wait.
 * Calls that do not succeed go through must_wait, which tells waiting from failure. A failure sets
 * failed_, which stops further reading and writing, and is reported from a timer so that no caller
 * is still at work when the owner frees the stream.
 */
#include "netclient/tls/session.h"

#include "core/address.h"

#include <array>
#include <openssl/err.h>
#include <openssl/x509v3.h>

namespace vx::tls {
namespace {

constexpr size_t record_size = SSL3_RT_MAX_PLAIN_LENGTH;
constexpr size_t lower_read_chunks = 4;

// --- A BIO over a ustream ---

ustream& stream_of(BIO* bio) {
    return *static_cast<ustream*>(BIO_get_data(bio));
}

int bio_write(BIO* bio, const char* data, int length) {
    return ustream_write(stream_of(bio), std::string_view{data, static_cast<size_t>(length)});
}

int bio_puts(BIO* bio, const char* text) {
    return ustream_write(stream_of(bio), text);
}

// An empty lower stream that has not ended must ask for a retry; a plain 0 would tell OpenSSL that
// the transport has closed.
int bio_read(BIO* bio, char* buffer, int length) {
    ustream& lower = stream_of(bio);
    BIO_clear_retry_flags(bio);
    const size_t count = ustream_read(lower, {reinterpret_cast<uint8_t*>(buffer), static_cast<size_t>(length)});
    if (count > 0 || lower.eof)
        return static_cast<int>(count);
    BIO_set_retry_read(bio);
    return -1;
}

// The end counts only once the buffered ciphertext has been used up. Flushing must report success,
// since OpenSSL flushes during the handshake and takes 0 for a failure.
long bio_control(BIO* bio, int command, long /*number*/, void* /*pointer*/) {
    if (command == BIO_CTRL_EOF)
        return stream_of(bio).eof && stream_of(bio).input.empty();
    return command == BIO_CTRL_FLUSH;
}

bool certificate_names(X509* certificate, const std::string& peer) {
    if (ip_address::parse(peer))
        return X509_check_ip_asc(certificate, peer.c_str(), 0) == 1;
    return X509_check_host(certificate, peer.data(), peer.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

} // namespace

session::session(ustream_ssl_stream& stream, ustream_ssl_context& context)
    : stream_{stream}, ssl_{SSL_new(context.openssl.get())} {
    // OpenSSL wants a write that had to wait repeated with no fewer bytes: the queue must hold a record in one piece.
    stream_.output.chunk_size = record_size;
    if (ssl_ && !stream_.server_name.empty())
        SSL_set_tlsext_host_name(ssl_.get(), stream_.server_name.c_str());
}

// OpenSSL forbids a shutdown after a fatal error. The lower stream outlives the session, and its
// callbacks hold a pointer to it, so they must be cleared.
session::~session() {
    if (ssl_ && !failed_)
        SSL_shutdown(ssl_.get());
    if (lower_) {
        lower_->notify_read = {};
        lower_->notify_write = {};
        lower_->notify_state = {};
    }
}

// Edge triggering reports new readiness once, so serve has to go on until OpenSSL must wait; input
// left behind would bring no further event. Both directions are watched because a handshake step
// may wait for either.
bool session::attach(int fd) {
    socket_.fd = fd;
    return ssl_ && SSL_set_fd(ssl_.get(), fd) == 1 &&
           uloop_fd_add(socket_, ULOOP_READ | ULOOP_WRITE | ULOOP_EDGE_TRIGGER | ULOOP_ERROR_CALLBACK) == 0;
}

bool session::attach(ustream& lower) {
    stream_method_.reset(BIO_meth_new(BIO_TYPE_SOURCE_SINK, "ustream"));
    if (!ssl_ || !stream_method_)
        return false;
    BIO_meth_set_write(stream_method_.get(), bio_write);
    BIO_meth_set_puts(stream_method_.get(), bio_puts);
    BIO_meth_set_read(stream_method_.get(), bio_read);
    BIO_meth_set_ctrl(stream_method_.get(), bio_control);

    BIO* bio = BIO_new(stream_method_.get());
    if (!bio)
        return false;
    BIO_set_data(bio, &lower);
    // The SSL object now owns the BIO. It is declared after stream_method_ and so freed before it,
    // which keeps the method alive as long as the BIO that uses it.
    SSL_set_bio(ssl_.get(), bio, bio);

    lower_ = &lower;
    lower.input.max_chunks = lower_read_chunks;
    lower.notify_read = [this](size_t) { serve(); };
    lower.notify_write = bind<&session::on_lower_written>(this);
    lower.notify_state = bind<&session::on_lower_state>(this);
    return true;
}

// Before the handshake has ended, the bytes written are not the owner's data, so nothing is
// reported.
void session::on_lower_written(size_t count) const {
    if (stream_.connected && stream_.notify_write)
        stream_.notify_write(count);
}

void session::on_lower_state() {
    serve();
    if (lower_->write_error)
        ustream_set_write_error(stream_);
}

// Output queued during the handshake is sent here as soon as the connection stands, before any
// input is read.
bool session::serve() {
    if (failed_ || (!stream_.connected && !shake_hands()))
        return false;
    if (!stream_.output.empty())
        ustream_write_pending(stream_);
    return read_available();
}

// Polling the lower stream may already run serve through notify_read and leave nothing for the
// second call, so its result counts too.
bool session::poll() {
    const bool arrived = lower_ && ustream_poll(*lower_);
    return serve() || arrived;
}

// What waits inside OpenSSL, or behind an edge that has passed, raises no further event.
void session::read_blocked_changed() {
    // The timer lets serve run from the event loop instead of inside the owner's call that lifted
    // the block.
    if (!stream_.read_blocked())
        uloop_timeout_set(resume_timer_, 0ms);
}

// --- The handshake ---

bool session::shake_hands() {
    // SSL_get_error looks at the thread's error queue, where an entry left by an earlier call
    // would make a mere wait look like a failure.
    ERR_clear_error();
    const int result = stream_.server ? SSL_accept(ssl_.get()) : SSL_connect(ssl_.get());
    if (result != 1) {
        must_wait(result);
        return false;
    }

    // The peer is judged before connected is set, so notify_connected finds the verdicts ready,
    // and a write error set here comes before any queued plaintext could go out.
    judge_peer();
    stream_.connected = true;
    if (stream_.notify_connected)
        stream_.notify_connected();
    return true;
}

void session::judge_peer() {
    const long verdict = SSL_get_verify_result(ssl_.get());
    X509* certificate = SSL_get0_peer_certificate(ssl_.get());
    const bool name_expected = !stream_.peer_name.empty();

    // OpenSSL also reports X509_V_OK when the peer sent no certificate at all, hence the second
    // condition.
    stream_.valid_cert = verdict == X509_V_OK && certificate;
    stream_.valid_cn = stream_.valid_cert && name_expected && certificate_names(certificate, stream_.peer_name);
    if (verdict != X509_V_OK && stream_.notify_verify_error)
        stream_.notify_verify_error(static_cast<int>(verdict), X509_verify_cert_error_string(verdict));
    if (SSL_get_verify_mode(ssl_.get()) != SSL_VERIFY_NONE && name_expected && !stream_.valid_cn)
        ustream_set_write_error(stream_);
}

// --- Data ---

bool session::read_available() {
    bool received = false;
    // The conditions are checked anew each round, since delivering data may make the owner block
    // reading. After a failure must_wait has set failed_, which ends the loop.
    while (!failed_ && !stream_.eof && !stream_.read_blocked()) {
        const byte_span room = ustream_reserve(stream_);
        if (room.empty())
            break;

        ERR_clear_error();
        const int count = SSL_read(ssl_.get(), room.data(), static_cast<int>(room.size()));
        if (count > 0) {
            ustream_fill_read(stream_, static_cast<size_t>(count));
            received = true;
        } else if (SSL_get_error(ssl_.get(), count) == SSL_ERROR_ZERO_RETURN) {
            // Only a proper closing notice ends the stream this way; a transport that just stops
            // goes to must_wait as an error.
            ustream_set_eof(stream_);
        } else if (must_wait(count)) {
            break;
        }
    }
    return received;
}

// Sends at most one record per call: 40,000 bytes go as 16,384, 16,384 and 7,232. Before the
// handshake has ended it returns 0, not -1, so the data stays queued.
int session::write(byte_view plaintext) {
    size_t sent = 0;
    while (!failed_ && stream_.connected && sent < plaintext.size()) {
        ERR_clear_error();
        const size_t length = std::min(plaintext.size() - sent, record_size);
        const int count = SSL_write(ssl_.get(), &plaintext[sent], static_cast<int>(length));
        if (count > 0)
            sent += static_cast<size_t>(count);
        else if (must_wait(count))
            break;
    }
    return failed_ ? -1 : static_cast<int>(sent);
}

// --- Errors ---

bool session::must_wait(int result) {
    // Saved first, because the OpenSSL calls that follow may change errno.
    const int system_error = errno;
    const int code = SSL_get_error(ssl_.get(), result);
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE)
        return true;

    std::array<char, 256> text{};
    const unsigned long reason = ERR_get_error();
    ERR_error_string_n(reason, text.data(), text.size());
    // OpenSSL's own reason comes first, then the system's. With neither, as when the transport
    // ends without notice, the text is that of a reset connection.
    error_text_ =
        reason != 0 ? text.data() : strerror(code == SSL_ERROR_SYSCALL && system_error ? system_error : ECONNRESET);
    stream_.error = code;
    failed_ = true;
    uloop_timeout_set(error_timer_, 0ms);
    return false;
}

void session::report_error() const {
    // A copy, since the callback may end this session.
    if (const std::string text = error_text_; stream_.notify_error)
        stream_.notify_error(stream_.error, text);
}

} // namespace vx::tls
