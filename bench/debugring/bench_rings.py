"""What an entry in a debug ring costs."""

from bench.results import measure


def test_an_entry_allocates_nothing(run):
    assert measure(run, "ring-bench")["ring_entry"]["allocations"] == 0
