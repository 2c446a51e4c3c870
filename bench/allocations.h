// Counts the heap allocations of a benchmark, those of shared libraries included. For one file of a program.
#pragma once

#include <benchmark/benchmark.h>
#include <cstdlib>

namespace vx {

inline size_t allocation_count = 0;

// Runs the benchmark's loop after one call to warm up, and reports "allocations" for all its iterations together.
template <typename Body>
void measure_with_allocations(benchmark::State& state, Body body) {
    body();
    size_t allocations = 0;
    for ([[maybe_unused]] auto iteration : state) {
        const size_t before = allocation_count;
        body();
        allocations += allocation_count - before;
    }
    state.counters["allocations"] = static_cast<double>(allocations);
}

} // namespace vx

extern "C" void* __libc_malloc(size_t size); // NOLINT(*-reserved-identifier)

extern "C" [[gnu::visibility("default")]] void* malloc(size_t size) noexcept { // NOLINT(*-definitions-in-headers)
    ++vx::allocation_count;
    return __libc_malloc(size);
}
