"""The interpreter's speed beside quickjs and Lua, its allocations, and what starting it costs on the router."""

import re
import time
from pathlib import Path
from statistics import geometric_mean

from bench.results import measure
from bench.starts import beside_an_empty_program

PROGRAMS = Path(__file__).parent / "programs"


def as_javascript(script):
    """Our functions become its methods, and the variables are locals there too."""
    script = re.sub(r"\b(push|sort)\((\w+), ", r"\2.\1(", script)
    script = re.sub(r"\blength\((\w+)\)", r"\1.length", script)
    return f"(function() {{\n{script}}})();"


def test_speed_beside_other_interpreters(run, tmp_path):
    def timed(command):
        began = time.monotonic()
        output = run(*command).out
        return time.monotonic() - began, output

    to_quickjs, to_lua = [], []
    print()
    for script in sorted(PROGRAMS.glob("*.uc")):
        javascript = tmp_path / f"{script.stem}.js"
        javascript.write_text(as_javascript(script.read_text()))
        commands = [("zeder", script), ("qjs", javascript), ("lua5.4", script.with_suffix(".lua"))]

        rounds = [[timed(command) for command in commands] for _ in range(5)]
        assert len({output for results in rounds for _, output in results}) == 1
        ours, quickjs, lua = (min(results)[0] for results in zip(*rounds))
        print(f"{script.stem:8} zeder {ours:.3f} s, quickjs {quickjs:.3f} s, lua5.4 {lua:.3f} s")
        to_quickjs.append(ours / quickjs)
        to_lua.append(ours / lua)

    print(f"geometric mean: {geometric_mean(to_quickjs):.2f} times quickjs, {geometric_mean(to_lua):.2f} times lua5.4")
    assert geometric_mean(to_quickjs) <= 1.5


def test_small_values_allocate_nothing(run):
    results = measure(run, "script-bench")
    assert results["loop/small_integers"]["allocations"] == 0
    assert results["loop/short_strings"]["allocations"] == 0
    assert results["loop/long_strings"]["allocations"] > 0


def test_periodic_collection_keeps_memory_flat(run):
    def peak_kilobytes(cycles, interval):
        script = (f"for (let i = 0; i < {cycles}; i++) {{ let o = {{}}; o.self = o; }}"
                  "system('grep VmHWM /proc/$PPID/status')")
        return int(run("zeder", "-g", interval, "-e", script).out.split()[1])

    few, many, uncollected = peak_kilobytes(10_000, 1000), peak_kilobytes(10**6, 1000), peak_kilobytes(10**6, 0)
    print(f"\n10,000 cycles {few} KB, a million {many} KB, a million without collection {uncollected} KB")
    assert many <= few * 1.1 < uncollected


def test_an_empty_script_starts_almost_as_fast_as_an_empty_program(router):
    router.run(": >/tmp/empty.uc")
    empty, zeder = beside_an_empty_program(router, "/usr/bin/zeder /tmp/empty.uc")
    print(f"\nempty program {empty:.1f} ms, empty script {zeder:.1f} ms: {zeder / empty:.2f} times")
    assert zeder <= 2 * empty
