/*
 * Cuts what arrives on a pipe into lines and keeps the unfinished tail in partial_line_ for the
 * next read. The event loop drives on_readable(), an owner may call catch_up() in between, and
 * both go through read_once().
 */
#include "init/varoz/line_reader.h"

#include "core/result.h"
#include "core/text.h"

#include <array>
#include <sys/ioctl.h>

namespace vx::init {
namespace {

constexpr size_t buffer_size = 4096;

} // namespace

line_reader::line_reader(unique_fd pipe, line_callback on_line, delegate<void()> on_end)
    : pipe_{std::move(pipe)}, on_line_{on_line}, on_end_{on_end} {
    uloop_fd_add(watcher_, ULOOP_READ | ULOOP_ERROR_CALLBACK);
}

// The amount is fixed before the loop, so a writer that keeps going cannot hold the caller here.
void line_reader::catch_up() {
    int waiting = 0;
    ioctl(pipe_.get(), FIONREAD, &waiting);
    while (waiting > 0) {
        const ssize_t length = read_once();
        if (length <= 0)
            return;
        waiting -= static_cast<int>(length);
    }
}

void line_reader::on_readable(unsigned /*events*/) {
    const ssize_t length = read_once();
    if (length == 0 || (length < 0 && errno != EAGAIN)) {
        uloop_fd_delete(watcher_);
        // Must stay the last step, since the callback may destroy this reader.
        on_end_();
    }
}

ssize_t line_reader::read_once() {
    std::array<char, buffer_size> buffer;
    const ssize_t length =
        retry_on_eintr([&] { return read(pipe_.get(), buffer.data(), buffer.size() - partial_line_.size()); });
    if (length <= 0)
        return length;

    const std::string text = concat(partial_line_, std::string_view{buffer.data(), static_cast<size_t>(length)});
    auto lines = split(text, '\n');
    partial_line_.clear();
    // A tail that fills the buffer is delivered as it is; if kept, the next read would ask for 0
    // bytes and its result would look like the end of the pipe.
    if (lines.back().size() < buffer_size) {
        partial_line_ = lines.back();
        lines.pop_back();
    }
    for (const std::string_view line : lines)
        on_line_(line);
    return length;
}

} // namespace vx::init
