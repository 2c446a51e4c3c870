#include "netclient/download/progress.h"

#include "core/text.h"

#include <algorithm>
#include <cstdio>

namespace vx::download {
namespace {

using std::chrono::seconds;

constexpr int default_columns = 80;
constexpr int max_columns = 30'001;
constexpr int columns_beside_bar = 49;
constexpr seconds stall_time = 5s;
constexpr seconds longest_estimate = 1000h - 1s;

std::string bar(double fraction, std::string_view columns_text) {
    const int columns = parse_number<int>(columns_text).value_or(0);
    const int width = (columns >= 2 && columns <= max_columns ? columns : default_columns) - columns_beside_bar;

    std::string text = strprintf("%4u%%", static_cast<unsigned>(100 * fraction));
    if (width > 0)
        append_printf(text, " |%-*s|", width, std::string(static_cast<size_t>(width * fraction), '*').c_str());
    return text;
}

std::string scaled(uint64_t bytes) {
    constexpr std::string_view units = " kMGTPEZY";

    size_t unit = 0;
    for (; bytes >= 100'000; bytes /= 1024)
        ++unit;
    return strprintf("%6u%c", static_cast<unsigned>(bytes), units[unit]);
}

std::string outlook(const progress& state) {
    if (state.idle >= stall_time)
        return "  - stalled -";
    if (!state.total || state.done <= state.start)
        return " --:--:-- ETA";

    const auto left = static_cast<double>(*state.total - std::min(state.done, *state.total));
    const std::chrono::duration<double> estimate =
        state.elapsed * (left / static_cast<double>(state.done - state.start));
    const auto count =
        static_cast<unsigned>(std::min<std::chrono::duration<double>>(estimate, longest_estimate).count());
    return strprintf("%3u:%02u:%02u ETA", count / 3600, count / 60 % 60, count % 60);
}

} // namespace

std::string progress_line(const progress& state, std::string_view columns) {
    std::string line = strprintf("%-20.20s", state.name.c_str());
    if (state.total) {
        const bool whole = state.done >= *state.total;
        line += bar(whole ? 1 : static_cast<double>(state.done) / static_cast<double>(*state.total), columns);
    }
    return concat(line, scaled(state.done), outlook(state));
}

progress_display::progress_display(progress initial) : state_{std::move(initial)} {
    draw();
}

progress_display::~progress_display() {
    draw();
    std::fputc('\n', stderr);
}

void progress_display::add(size_t bytes) {
    state_.done += bytes;
    last_arrival_ = uloop_clock::now();
}

void progress_display::draw() {
    const auto now = uloop_clock::now();
    state_.elapsed = std::chrono::duration_cast<seconds>(now - began_);
    state_.idle = std::chrono::duration_cast<seconds>(now - last_arrival_);

    const char* columns = std::getenv("COLUMNS");
    std::fprintf(stderr, "\r%s", progress_line(state_, columns ? columns : "").c_str());
    uloop_timeout_set(timer_, 1s);
}

} // namespace vx::download
