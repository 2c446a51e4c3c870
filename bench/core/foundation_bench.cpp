// Records beside json-c, the tree beside std::set, and a timer beside a descriptor that is always ready.
#include "bench/allocations.h"
#include "core/avl.h"
#include "core/blobmsg.h"
#include "core/files.h"
#include "core/json.h"
#include "core/uloop.h"

#include <set>

namespace vx {
namespace {

void fill(blob_buf& buf) {
    blob_buf_init(buf);
    blobmsg_add_string(buf, "name", "lan");
    blobmsg_add_u32(buf, "metric", 10);
    const auto ports = blobmsg_array(buf, "ports");
    blobmsg_add_string(buf, {}, "eth0");
}

void record_build(benchmark::State& state) {
    blob_buf buf;
    measure_with_allocations(state, [&] { fill(buf); });
}

void record_parse(benchmark::State& state) {
    static constexpr blobmsg_policy_entry policy[] = {{"name"}, {"metric"}, {"ports"}};
    blob_buf buf;
    fill(buf);
    measure_with_allocations(state, [&] { benchmark::DoNotOptimize(blobmsg_fields(policy, buf.head())); });
}

void json_c_parse(benchmark::State& state) {
    measure_with_allocations(state,
                             [] { json_ptr{json_tokener_parse(R"({"name":"lan","metric":10,"ports":["eth0"]})")}; });
}

struct item : avl_entry {
    int64_t key = 0;
};

// Visits the keys in a scattered order.
int64_t next_key(int64_t& key, int64_t count) {
    return key = (key + 7919) % count;
}

void avl_find_delete_insert(benchmark::State& state) {
    avl_index<item, &item::key> tree;
    std::vector<item> items(static_cast<size_t>(state.range()));
    for (int64_t key = 0; item & element : items) {
        element.key = key++;
        avl_insert(tree, element);
    }
    int64_t key = 0;
    measure_with_allocations(state, [&] {
        item& found = *avl_find(tree, next_key(key, state.range()));
        avl_delete(tree, found);
        avl_insert(tree, found);
    });
}

void set_find_delete_insert(benchmark::State& state) {
    std::set<int64_t> tree;
    for (int64_t key = 0; key < state.range(); ++key)
        tree.insert(key);
    int64_t key = 0;
    measure_with_allocations(state, [&] { tree.insert(tree.extract(next_key(key, state.range()))); });
}

void timer_of_10_ms_beside_a_busy_descriptor(benchmark::State& state) {
    const uloop_scope loop;
    const pipe_ends pipe = make_pipe().value();
    uloop_fd busy{[](unsigned) {}, pipe.write.get()};
    uloop_fd_add(busy, ULOOP_WRITE);
    uloop_timeout timer{uloop_end};
    measure_with_allocations(state, [&] {
        uloop_timeout_set(timer, 10ms);
        uloop_run();
    });
}

BENCHMARK(record_build);
BENCHMARK(record_parse);
BENCHMARK(json_c_parse);
BENCHMARK(avl_find_delete_insert)->Arg(1000)->Arg(100'000);
BENCHMARK(set_find_delete_insert)->Arg(1000)->Arg(100'000);
BENCHMARK(timer_of_10_ms_beside_a_busy_descriptor)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vx

BENCHMARK_MAIN();
