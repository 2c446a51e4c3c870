#include "core/ustream.h"

#include "core/formatted_text.h"

namespace vx {

// The operations that reach a stream's private state and its link.
class stream_rules {
public:
    static void reset(ustream& stream) {
        uloop_timeout_cancel(stream.state_change_);
        stream.input.clear();
        stream.output.clear();
    }

    static void start(ustream& stream) {
        reset(stream);
        stream.eof = stream.write_error = stream.paused_ = stream.full_ = false;
    }

    static void stop(ustream& stream) {
        stream.link_free();
        reset(stream);
    }

    static bool poll(ustream& stream) { return stream.link_poll(); }
    static void set_paused(ustream& stream, bool paused) { set_blocked(stream, stream.paused_, paused); }
    static void set_full(ustream& stream, bool full) { set_blocked(stream, stream.full_, full); }
    static void schedule_state_change(ustream& stream) { uloop_timeout_set(stream.state_change_, 0ms); }

    static void notify_read(ustream& stream) {
        if (!stream.notify_read || std::exchange(stream.notifying_read_, true))
            return;
        stream.notify_read(stream.input.size());
        stream.notifying_read_ = false;
    }

    static int send(ustream& stream, byte_view data, bool more) {
        const int sent = stream.link_write(data, more);
        if (sent < 0)
            ustream_set_write_error(stream);
        return sent;
    }

private:
    static void set_blocked(ustream& stream, bool& reason, bool blocked) {
        const bool was_blocked = stream.read_blocked();
        reason = blocked;
        if (stream.read_blocked() != was_blocked)
            stream.link_read_blocked();
    }
};

void ustream::deliver_state_change() {
    if (write_error)
        output.clear();
    if (notify_state)
        notify_state();
}

void ustream_init_defaults(ustream& stream) {
    stream_rules::start(stream);
}

void ustream_free(ustream& stream) {
    stream_rules::stop(stream);
}

bool ustream_poll(ustream& stream) {
    return stream_rules::poll(stream);
}

void ustream_set_eof(ustream& stream) {
    if (!std::exchange(stream.eof, true))
        stream_rules::schedule_state_change(stream);
}

void ustream_set_write_error(ustream& stream) {
    if (!std::exchange(stream.write_error, true))
        stream_rules::schedule_state_change(stream);
}

// --- Reading ---

byte_span ustream_reserve(ustream& stream, size_t wanted) {
    const byte_span room = stream.input.reserve(wanted);
    if (room.empty())
        stream_rules::set_full(stream, true);
    return room;
}

void ustream_fill_read(ustream& stream, size_t length) {
    stream.input.commit(length);
    stream_rules::notify_read(stream);
}

void ustream_consume(ustream& stream, size_t length) {
    if (length == 0)
        return;
    stream.input.consume(length);
    stream_rules::set_full(stream, false);
}

size_t ustream_read(ustream& stream, byte_span buffer) {
    size_t copied = 0;
    while (copied < buffer.size() && !stream.input.empty()) {
        const byte_view available = stream.input.front();
        const size_t count = std::min(available.size(), buffer.size() - copied);
        std::ranges::copy(available.first(count), buffer.subspan(copied).begin());
        ustream_consume(stream, count);
        copied += count;
    }
    return copied;
}

void ustream_set_read_blocked(ustream& stream, bool blocked) {
    stream_rules::set_paused(stream, blocked);
}

// --- Writing ---

int ustream_write(ustream& stream, byte_view data, bool more) {
    if (stream.write_error)
        return 0;
    const int sent = stream.output.empty() ? stream_rules::send(stream, data, more) : 0;
    if (sent < 0)
        return sent;
    return sent + static_cast<int>(stream.output.append(data.subspan(static_cast<size_t>(sent))));
}

bool ustream_write_pending(ustream& stream) {
    if (stream.write_error)
        return false;

    size_t written = 0;
    while (!stream.output.empty()) {
        const byte_view chunk = stream.output.front();
        const int sent = stream_rules::send(stream, chunk, chunk.size() < stream.output.size());
        if (sent <= 0)
            break;
        stream.output.consume(static_cast<size_t>(sent));
        written += static_cast<size_t>(sent);
        if (std::cmp_less(sent, chunk.size()))
            break;
    }

    if (stream.notify_write)
        stream.notify_write(written);
    if (stream.eof && written > 0 && stream.output.empty())
        stream_rules::schedule_state_change(stream);
    return stream.output.empty();
}

int ustream_vprintf(ustream& stream, const char* format, va_list arguments) {
    return ustream_write(stream, formatted_text{format, arguments}.view());
}

int ustream_printf(ustream& stream, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int accepted = ustream_vprintf(stream, format, arguments);
    va_end(arguments);
    return accepted;
}

} // namespace vx
