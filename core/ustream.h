// Buffered byte streams on the event loop.
//
//     stream_.notify_read = bind<&reader::on_data>(this);       void reader::on_data(size_t) {
//     stream_.notify_state = bind<&reader::on_end>(this);           const auto text = ustream_get_read_text(stream_);
//     ustream_fd_init(stream_, pipe_.get());                        ustream_consume(stream_, parse(text));
//                                                               }
//
// Reading stops while the input buffer is full and goes on when the owner consumes. Writing never blocks: what the link
// does not take is queued. ustream holds the buffers and these rules; a derived class supplies the link.
#pragma once

#include "core/bytes.h"
#include "core/chunk_list.h"
#include "core/delegate.h"
#include "core/export.h"
#include "core/uloop.h"

#include <cstdarg>
#include <string_view>

namespace vx {

class VX_EXPORT ustream : pinned {
public:
    virtual ~ustream() = default;

    // Whether the owner has paused reading, or the input buffer is full.
    [[nodiscard]] bool read_blocked() const { return paused_ || full_; }

    // More has arrived. Never re-entered; must not destroy the stream.
    delegate<void(size_t buffered)> notify_read;
    // The queue was flushed as far as it would go. Must not destroy the stream.
    delegate<void(size_t written)> notify_write;
    // From the loop: after end of file, after a write error, and when the queue has drained after end of file. May
    // destroy the stream.
    delegate<void()> notify_state;

    // The owner may change their limits, and ask for their size().
    ustream_chunk_list input{4096, 1, 1};
    ustream_chunk_list output{256, 2, ustream_chunk_list::unlimited};

    bool eof = false;
    bool write_error = false; // stays set; the queue is dropped before notify_state

protected:
    ustream() = default;

    // Sends without blocking. Returns the number of bytes taken, or -1 when the link has failed.
    virtual int link_write(byte_view data, bool more) = 0;
    // read_blocked() has changed.
    virtual void link_read_blocked() = 0;
    // Moves what can be moved now, and says whether anything was read.
    virtual bool link_poll() { return false; }
    // Lets go of the link, for ustream_free. A derived class's destructor has to do the same by itself.
    virtual void link_free() {}

private:
    friend class stream_rules;
    void deliver_state_change();

    uloop_timeout state_change_{bind<&ustream::deliver_state_change>(this)};
    bool paused_ = false;
    bool full_ = false;
    bool notifying_read_ = false;
};

// Leaves the loop and drops both buffers. The callbacks and limits stay, and the stream can be initialised again.
VX_EXPORT void ustream_free(ustream& stream);

// Does at once what the next event would; true when anything was read.
VX_EXPORT bool ustream_poll(ustream& stream);

// --- Reading ---

// The first run of buffered bytes, which is all of them with the default limits. A NUL follows it.
[[nodiscard]] inline byte_view ustream_get_read_buf(const ustream& stream) {
    return stream.input.front();
}

[[nodiscard]] inline std::string_view ustream_get_read_text(const ustream& stream) {
    return text_of(ustream_get_read_buf(stream));
}

// Drops bytes from the front; no more than are buffered.
VX_EXPORT void ustream_consume(ustream& stream, size_t length);
// Copies and consumes; returns the count.
VX_EXPORT size_t ustream_read(ustream& stream, byte_span buffer);
VX_EXPORT void ustream_set_read_blocked(ustream& stream, bool blocked);

// --- Writing ---
// These return the number of bytes sent or queued: -1 when the link fails, and 0 from then on.

VX_EXPORT int ustream_write(ustream& stream, byte_view data, bool more = false);
inline int ustream_write(ustream& stream, std::string_view text, bool more = false) {
    return ustream_write(stream, bytes_of(text), more);
}

[[gnu::format(printf, 2, 3)]] VX_EXPORT int ustream_printf(ustream& stream, const char* format, ...);
[[gnu::format(printf, 2, 0)]] VX_EXPORT int ustream_vprintf(ustream& stream, const char* format, va_list arguments);

// Sends what is queued, as far as the link takes it; true when nothing is left.
VX_EXPORT bool ustream_write_pending(ustream& stream);

// --- For derived classes ---

// Readies the stream for a new link: empty, unblocked, without end of file or error.
VX_EXPORT void ustream_init_defaults(ustream& stream);
// Room to read into. Empty when the input buffer is full, which blocks reading.
[[nodiscard]] VX_EXPORT byte_span ustream_reserve(ustream& stream, size_t wanted = 1);
// Commits what was read into the room, and tells the owner.
VX_EXPORT void ustream_fill_read(ustream& stream, size_t length);
// These set the flag, and schedule notify_state unless it was set already.
VX_EXPORT void ustream_set_eof(ustream& stream);
VX_EXPORT void ustream_set_write_error(ustream& stream);

// --- A stream over a descriptor ---

// Someone else owns the descriptor. Declare the stream after that unique_fd, so that it leaves the loop first.
class VX_EXPORT ustream_fd final : public ustream {
public:
    // -1 before ustream_fd_init and after ustream_free.
    [[nodiscard]] int fd() const { return watcher_.fd; }

private:
    friend int ustream_fd_init(ustream_fd& stream, int fd);

    int link_write(byte_view data, bool more) override;
    void link_read_blocked() override;
    bool link_poll() override;
    void link_free() override;

    bool serve(unsigned events);
    bool read_available();
    int update_interest(bool want_write = false);

    uloop_fd watcher_{bind<&ustream_fd::serve>(this)};
};

// Makes the descriptor non-blocking and starts reading. Returns 0 or -1.
VX_EXPORT int ustream_fd_init(ustream_fd& stream, int fd);

} // namespace vx
