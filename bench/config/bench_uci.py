"""What uci costs: to start, on the router; and as packages grow, on this machine."""

import time


def best_of(rounds, action):
    def timed():
        start = time.perf_counter()
        action()
        return time.perf_counter() - start

    return min(timed() for _ in range(rounds))


def package(sections):
    return "".join(f"config rule\n option name 'rule {n}'\n option src wan\n list port {n}\n" for n in range(sections))


def test_start_up_beside_an_empty_program(router):
    runs = 50
    router.write("/etc/config/bench", package(20))
    router.run("cp $(which empty-program) /sbin")
    commands = {"empty": "empty-program", "uci get": "uci get bench.@rule[9].name"}
    rounds = [
        [best_of(1, lambda: router.run(f"for i in $(seq {runs}); do {command}; done")) for command in commands.values()]
        for _ in range(10)
    ]
    empty, uci = (min(times) / runs * 1000 for times in zip(*rounds))
    print(f"\nuci get: {uci:.1f} ms; an empty program: {empty:.1f} ms; ratio {uci / empty:.2f} (aim: 1.5)")


def test_growth_with_the_number_of_sections(run, tmp_path):
    uci = f"uci -c {tmp_path} -t {tmp_path}/saved"
    for name, command in {
        "load": f"{uci} get p.@rule[-1]",
        "show": f"{uci} show p >/dev/null",
        "commit": f"{uci} add_list p.@rule[0].port=1 && {uci} commit p",
    }.items():
        times = []
        for sections in 1000, 10000:
            (tmp_path / "p").write_text(package(sections))
            times.append(best_of(10, lambda: run(command)) * 1000)
        print(f"\n{name}: {times[0]:.1f} ms for 1,000 sections, {times[1]:.1f} ms for 10,000 (aim: at most 12 times)")
