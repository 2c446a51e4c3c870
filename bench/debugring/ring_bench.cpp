// A short formatted entry, beside the formatting alone.
#include "bench/allocations.h"
#include "debugring/ring.h"

#include <cstdio>

namespace vx {
namespace {

void ring_entry(benchmark::State& state) {
    udebug_buf ring;
    VX_CHECK(udebug_buf_init(ring, 1024, 65536) == 0);
    unsigned number = 0;
    measure_with_allocations(state, [&] {
        udebug_entry_init(ring);
        udebug_entry_printf(ring, "link eth%u is up", ++number);
        udebug_entry_add(ring);
    });
}

void bare_snprintf(benchmark::State& state) {
    std::array<char, 128> text;
    unsigned number = 0;
    measure_with_allocations(state, [&] {
        std::snprintf(text.data(), text.size(), "link eth%u is up", ++number);
        benchmark::DoNotOptimize(text);
    });
}

BENCHMARK(ring_entry);
BENCHMARK(bare_snprintf);

} // namespace
} // namespace vx

BENCHMARK_MAIN();
