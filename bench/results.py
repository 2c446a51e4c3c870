"""Running a Google Benchmark program from a benchmark file."""

import json


def measure(run, program):
    """Prints the program's figures and returns them by name."""
    results = {row["name"]: row for row in json.loads(run(program, "--benchmark_format=json").out)["benchmarks"]}
    print()
    for name, row in results.items():
        allocations = row.get("allocations", 0) / row["iterations"]
        print(f"{name:32} {row['cpu_time']:10.1f} {row['time_unit']} {allocations:6.2f} allocations")
    return results
