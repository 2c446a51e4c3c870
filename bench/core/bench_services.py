"""What records, trees, timers and formatted writes cost, and what starting zado costs on the router."""

from bench.results import measure
from bench.starts import beside_an_empty_program


def test_records_trees_and_timers_allocate_nothing(run):
    results = measure(run, "foundation-bench")
    assert all(row["allocations"] == 0 for name, row in results.items() if name != "json_c_parse")


def test_a_short_formatted_write_allocates_nothing(run):
    results = measure(run, "stream-bench")
    assert results["stream_printf/255"]["allocations"] == 0
    assert results["stream_printf/256"]["allocations"] > 0


def test_zado_starts_almost_as_fast_as_an_empty_program(router):
    empty, zado = beside_an_empty_program(router, "/usr/bin/zado -w")
    print(f"\nempty program {empty:.1f} ms, zado {zado:.1f} ms: {zado / empty:.2f} times")
    assert zado <= 1.5 * empty
