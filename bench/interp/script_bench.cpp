// What loops over small values allocate, beside one over values that need the heap.
#include "bench/allocations.h"
#include "core/text.h"
#include "interp/module.h"

namespace vx {
namespace {

void loop(benchmark::State& state, const char* body) {
    uc_vm vm{{.raw_mode = true}};
    uc_stdlib_load(vm, uc_vm_scope_get(vm));
    const std::string code = concat("() => { let n = 0, s; for (let i = 0; i < 1000; i++) { ", body, " } }");
    uc_value function;
    uc_vm_execute(vm, uc_compile(vm.config, uc_source_new_buffer("loop", code)).value(), function);
    measure_with_allocations(state, [&] { VX_CHECK(uc_call(vm, function)); });
}

BENCHMARK_CAPTURE(loop, small_integers, "n = (n - i * 3) % 1000 >> 1;");
BENCHMARK_CAPTURE(loop, short_strings, "s = chr(97 + i % 26) + i % 10; n += s == 'a0';");
BENCHMARK_CAPTURE(loop, long_strings, "s = 'eth' + i;");

} // namespace
} // namespace vx

BENCHMARK_MAIN();
