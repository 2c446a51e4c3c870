// Usage: tls-server fd|stream CERTIFICATE KEY
// Serves the TLS connection on its standard input: answers an HTTP request with 3 MB of dots.
#include "netclient/http/tls_loader.h"

using namespace vx;

int main(int argc, char** argv) {
    constexpr size_t body_size = 3'000'000;

    const uloop_scope loop;
    const ustream_ssl_operations* operations = zavuvoz_ssl_operations();
    if (argc != 4 || !operations)
        return 1;
    const ustream_ssl_context_ptr context{operations->context_new(true), operations->context_free};
    if (operations->context_set_crt_file(*context, argv[2]) < 0 ||
        operations->context_set_key_file(*context, argv[3]) < 0)
        return 1;

    // Declared before the stream so that it is destroyed after it: a session clears its callbacks
    // on the lower stream when it ends.
    ustream_fd lower;
    ustream_ssl_stream stream;
    stream.notify_state = uloop_end;
    stream.notify_error = [](int, zstring_view) { uloop_end(); };
    // Until the blank line that ends the request head has arrived, the text stays buffered and is
    // looked at again with the next input.
    stream.notify_read = [&](size_t buffered) {
        if (!ustream_get_read_text(stream).contains("\r\n\r\n"))
            return;
        ustream_consume(stream, buffered);
        ustream_printf(stream, "HTTP/1.1 200 OK\r\nContent-Length: %zu\r\n\r\n", body_size);
        ustream_write(stream, std::string(body_size, '.'));
    };

    if (argv[1] == std::string_view{"fd"})
        operations->init_fd(stream, STDIN_FILENO, *context, true);
    else if (ustream_fd_init(lower, STDIN_FILENO) == 0)
        operations->init(stream, lower, *context, true);
    // The loop runs until the stream changes state or reports an error, which leaves it time to
    // send what is still queued of the body.
    return uloop_run();
}
