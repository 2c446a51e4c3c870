// Reads a child's output from a pipe, a line at a time. A line that is longer than the buffer comes in pieces.
//
// Each turn of the event loop reads once, so a child that writes without pause cannot keep the loop to itself.
#pragma once

#include "core/uloop.h"
#include "core/unique_fd.h"

#include <string>
#include <string_view>

namespace vx::init {

class line_reader {
public:
    using line_callback = delegate<void(std::string_view line)>;

    // `on_end` is called when the last writer has gone, and may destroy the reader.
    line_reader(unique_fd pipe, line_callback on_line, delegate<void()> on_end);

    // Delivers now what has been written so far.
    void catch_up();

private:
    void on_readable(unsigned events);
    // Returns what read() does.
    ssize_t read_once();

    unique_fd pipe_;
    uloop_fd watcher_{bind<&line_reader::on_readable>(this), pipe_.get()};
    std::string partial_line_;
    line_callback on_line_;
    delegate<void()> on_end_;
};

} // namespace vx::init
