// Formatted writing to a stream, beside the C library's to the same descriptor.
#include "bench/allocations.h"
#include "core/files.h"
#include "core/ustream.h"

#include <cstdio>

namespace vx {
namespace {

void stream_printf(benchmark::State& state) {
    const uloop_scope loop;
    const unique_fd sink = open_file("/dev/null", O_WRONLY).value();
    ustream_fd stream;
    ustream_fd_init(stream, sink.get());
    measure_with_allocations(state, [&] { ustream_printf(stream, "%*d", static_cast<int>(state.range()), 1); });
}

void libc_dprintf(benchmark::State& state) {
    const unique_fd sink = open_file("/dev/null", O_WRONLY).value();
    measure_with_allocations(state, [&] { dprintf(sink.get(), "%*d", static_cast<int>(state.range()), 1); });
}

BENCHMARK(stream_printf)->Arg(255)->Arg(256);
BENCHMARK(libc_dprintf)->Arg(255);

} // namespace
} // namespace vx

BENCHMARK_MAIN();
