// The link of a stream over a descriptor. It is watched edge-triggered, so each event is worked off until EAGAIN.
#include "core/result.h"
#include "core/ustream.h"

namespace vx {
namespace {

// ENOTCONN comes from a socket that is still connecting.
bool must_wait() {
    return errno == EAGAIN || errno == ENOTCONN;
}

} // namespace

int ustream_fd_init(ustream_fd& stream, int fd) {
    ustream_free(stream);
    ustream_init_defaults(stream);
    stream.watcher_.fd = fd;
    stream.watcher_.eof = stream.watcher_.error = false;
    return stream.update_interest();
}

int ustream_fd::update_interest(bool want_write) {
    if (fd() < 0)
        return -1;
    unsigned flags = ULOOP_EDGE_TRIGGER | ULOOP_ERROR_CALLBACK;
    if (!read_blocked() && !eof)
        flags |= ULOOP_READ;
    if (want_write || (!output.empty() && !write_error))
        flags |= ULOOP_WRITE;
    return uloop_fd_add(watcher_, flags);
}

int ustream_fd::link_write(byte_view data, bool /*more*/) {
    size_t sent = 0;
    while (sent < data.size()) {
        const byte_view rest = data.subspan(sent);
        const ssize_t count = retry_on_eintr([&] { return ::write(fd(), rest.data(), rest.size()); });
        if (count < 0 && !must_wait())
            return -1;
        if (count < 0) {
            update_interest(true);
            break;
        }
        sent += static_cast<size_t>(count);
    }
    return static_cast<int>(sent);
}

void ustream_fd::link_read_blocked() {
    update_interest();
}

bool ustream_fd::link_poll() {
    return serve(ULOOP_READ | ULOOP_WRITE);
}

void ustream_fd::link_free() {
    uloop_fd_delete(watcher_);
    watcher_.fd = -1;
}

bool ustream_fd::read_available() {
    bool received = false;
    while (fd() >= 0 && !read_blocked()) {
        const byte_span room = ustream_reserve(*this);
        if (room.empty())
            break;
        const ssize_t count = retry_on_eintr([&] { return ::read(fd(), room.data(), room.size()); });
        if (count < 0 && must_wait())
            break;
        if (count <= 0) {
            ustream_set_eof(*this);
            update_interest();
            break;
        }
        ustream_fill_read(*this, static_cast<size_t>(count));
        received = true;
    }
    return received;
}

bool ustream_fd::serve(unsigned events) {
    // An empty pipe whose writer has gone reports only a hang-up. Reading it finds the end of file.
    const bool readable = (events & ULOOP_READ) || (watcher_.error && !eof);
    const bool received = readable && read_available();
    if ((events & ULOOP_WRITE) && ustream_write_pending(*this))
        update_interest();
    if (fd() >= 0 && watcher_.error && !write_error) {
        ustream_set_write_error(*this);
        update_interest();
    }
    return received;
}

} // namespace vx
