"""The power cut at random moments while commits run, fifty times over. The router boots from its disk each time, and
each package is one generation of the writer's, whole, and none older than the last commit that returned; the packages
that it commits one after another are at most one generation apart, in that order."""

import random
import re
import signal
import time

CUTS = 50
# The writer's own package, large enough to span several blocks of the disk.
SECTIONS, OPTIONS, PAD = 3, 40, "x" * 40
# The longest moment after a generation is told at which the power goes.
LONGEST_DELAY = 4.0

WRITER = f"""
generation=$(uci -q get soak.meta.generation || echo 0)
while :; do
    generation=$((generation + 1))
    awk -v g=$generation 'BEGIN {{
        print "set soak.meta=meta"; print "set soak.meta.generation=" g
        for (s = 1; s <= {SECTIONS}; s++) {{
            print "set soak.s" s "=part"
            for (o = 1; o <= {OPTIONS}; o++) printf "set soak.s%d.o%d=%d-%d-{PAD}\\n", s, o, g, o
        }}
        print "commit soak"
    }}' | uci batch || exit
    uci set network.globals.generation=$generation && uci commit network || exit
    uci set system.@system[0].generation=$generation && uci commit system || exit
    echo "generation $generation committed" >/dev/console
done
"""

# The parts of the shipped packages that the writer leaves alone.
UNTOUCHED = "uci show network | grep -v '^network.globals.generation='; uci show system | grep -v '.generation='"


def own_generation(router):
    """The generation of the writer's own package, after checking that it is whole."""
    shown = router.run("uci show soak").out.splitlines()
    generation = int(router.run("uci get soak.meta.generation").out)
    expected = {"soak.meta=meta", f"soak.meta.generation='{generation}'"}
    for section in range(1, SECTIONS + 1):
        expected.add(f"soak.s{section}=part")
        expected |= {f"soak.s{section}.o{o}='{generation}-{o}-{PAD}'" for o in range(1, OPTIONS + 1)}
    assert set(shown) == expected, f"generation {generation} is not whole: {sorted(set(shown) ^ expected)[:6]}"
    return generation


def test_power_cuts_while_commits_run(lab):
    seed = random.randrange(1 << 32)
    moments = random.Random(seed)
    disk = lab.disk()
    router = lab.disk_router(disk)
    router.write("/etc/config/soak", "")
    untouched = router.run(UNTOUCHED).out

    found = []
    for cut in range(CUTS):
        router.console.skip()
        router.start(WRITER)
        router.console.expect(r"generation \d+ committed")
        # The power goes at a random moment of the writing, which is the fault under test, not a wait.
        time.sleep(moments.uniform(0, LONGEST_DELAY))
        router.qemu.stop(signal.SIGKILL)
        told = max(map(int, re.findall(r"generation (\d+) committed", router.console.text)))

        router = lab.disk_router(disk)
        where = f"boot {cut + 1} of {CUTS} (seed {seed})"
        assert " /overlay ext4 rw" in router.read("/proc/mounts"), where
        own = own_generation(router)
        network, system = (int(router.run(f"uci get {path}.generation").out)
                           for path in ("network.globals", "system.@system[0]"))
        recovered = "recovery complete" in router.run("dmesg").out
        found.append((told, own, network, system, recovered))
        assert own >= network >= system >= max(told, own - 1), (where, found[-1])
        assert router.run(UNTOUCHED).out == untouched, where

    print(f"seed {seed}; per boot, (generation told before the cut, own, network, system, journal recovered):")
    print("\n".join(map(str, found)))
