// The line that shows how a download is getting on.
#pragma once

#include "core/uloop.h"

#include <optional>
#include <string>

namespace vx::download {

struct progress {
    std::string name;
    uint64_t start = 0; // what was there before
    uint64_t done = 0;  // with that
    std::optional<uint64_t> total;
    std::chrono::seconds elapsed{};
    std::chrono::seconds idle{};
};

// `columns` is the text of the variable COLUMNS.
[[nodiscard]] std::string progress_line(const progress& state, std::string_view columns);

// Draws the line at once, every second, and a last time when it is destroyed.
class progress_display {
public:
    explicit progress_display(progress initial);
    ~progress_display();

    void add(size_t bytes);

private:
    void draw();

    progress state_;
    uloop_clock::time_point began_ = uloop_clock::now();
    uloop_clock::time_point last_arrival_ = began_;
    uloop_timeout timer_{bind<&progress_display::draw>(this)};
};

} // namespace vx::download
