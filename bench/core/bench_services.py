"""What records, trees, timers and formatted writes cost, and what starting zado costs on the router."""

import time

from bench.results import measure


def test_records_trees_and_timers_allocate_nothing(run):
    results = measure(run, "foundation-bench")
    assert all(row["allocations"] == 0 for name, row in results.items() if name != "json_c_parse")


def test_a_short_formatted_write_allocates_nothing(run):
    results = measure(run, "stream-bench")
    assert results["stream_printf/255"]["allocations"] == 0
    assert results["stream_printf/256"]["allocations"] > 0


def test_zado_starts_almost_as_fast_as_an_empty_program(router):
    starts = 50
    router.run("cp $(which empty-program) /usr/bin/")

    def milliseconds(command):
        began = time.monotonic()
        router.run(f"for i in $(seq {starts}); do {command}; done >/dev/null")
        return (time.monotonic() - began) * 1000 / starts

    rounds = [(milliseconds("/usr/bin/empty-program"), milliseconds("/usr/bin/zado -w")) for _ in range(7)]
    empty, zado = map(min, zip(*rounds))
    print(f"\nempty program {empty:.1f} ms, zado {zado:.1f} ms: {zado / empty:.2f} times")
    assert zado <= 1.5 * empty
