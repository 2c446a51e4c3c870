"""A router as a household has it: a provider that leases it an address, and LAN hosts that take theirs from it."""

from pathlib import Path

from tests.support import BUILD, wait_for

UPLINK = "198.51.100.50"
PROVIDER = "198.51.100.1"

# dhcpcd keeps its lease and state here; without them, each try starts afresh.
CLIENT_STATE = "/var/lib/dhcpcd"


def serve_uplink(router, wan_host):
    """Has the provider lease the router its address, and waits until the firewall knows of it."""
    server = wan_host.start(
        f"exec dnsmasq -d -p 0 --no-ping --dhcp-authoritative --leasefile-ro --dhcp-range={UPLINK},{UPLINK}"
    ).wait_for_output("IP range")
    router.run("ifup wan")
    router.wait_for("cat /var/run/ve4.state", f'"{UPLINK}"')
    return server


def lease_command(device="eth0", seconds=30):
    """Asks for an address from scratch, and gives up after so many seconds. The client waits longer before each of its
    tries, so one that must ask often is started again."""
    return (
        f"ip -4 address flush dev {device}; rm -rf {CLIENT_STATE};"
        f" timeout {seconds} dhcpcd --ipv4only --oneshot --waitip=4 --nobackground --noipv4ll --noarp"
        f" --nohook resolv.conf {device}"
    )


def take_lease(host, device="eth0", seconds=30):
    """The address that the host was leased."""
    host.run(lease_command(device, seconds), timeout=seconds + 10)
    return host.run(f"ip -4 -o address show dev {device} scope global").out.split()[3].partition("/")[0]


def our_programs():
    """The names of the executables that the build installs."""
    listing = (BUILD / "armhf/shipped.txt").read_text().splitlines()
    return {Path(path).name for kind, path, _ in (line.split("\t") for line in listing) if kind == "binary"}


def processes(router):
    """{pid: (parent's pid, executable)} of every process, as they run now. A kernel thread or a process that has
    ended has no executable."""
    table = router.run(
        "for p in /proc/[0-9]*; do echo ${p#/proc/} $(readlink $p/exe); done;"
        " cat /proc/[0-9]*/status 2>/dev/null"
        " | awk '$1 == \"Pid:\" { pid = $2 } $1 == \"PPid:\" { print \"parent\", pid, $2 }'"
    ).out
    executables, parents = {}, {}
    for line in table.splitlines():
        words = line.split()
        if words[0] == "parent":
            parents[int(words[1])] = int(words[2])
        else:
            executables[int(words[0])] = words[1] if len(words) > 1 else ""
    return {pid: (parent, executables.get(pid, "")) for pid, parent in parents.items()}


def our_processes(router):
    """{name: {pid, ...}} of the processes of our programs other than PID 1, as they run now."""
    programs = our_programs()
    found = {}
    for pid, (_, exe) in processes(router).items():
        name = Path(exe).name
        if pid != 1 and exe and not exe.startswith("/tmp/") and name in programs:
            found.setdefault(name, set()).add(pid)
    return found


def our_daemons(router):
    """{name: pid} of the processes of our programs other than PID 1, as they run now; one for each program."""
    return {name: max(pids) for name, pids in our_processes(router).items()}


# One line per process: pid, parent's pid, state, and then its executable, resident memory in kB and number of open
# files; or "-" alone for a kernel thread or a process that has exited.
#
# A debug ring counts with the whole of its mappings. Its size is fixed when it is made, but its pages become resident
# only as its writer first reaches them, which a quiet daemon's log ring may take hundreds of rounds to do: counting
# them as they come would take the ring's first filling for growth. A ring made anew still counts in full.
PROCESS_TABLE = r"""
for p in /proc/[0-9]*; do
    status=$(sed -n 's/^State:[[:space:]]*\(.\).*/\1/p; s/^PPid:[[:space:]]*//p; s/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' $p/status 2>/dev/null) || continue
    set -- $status
    if [ $# = 3 ]; then
        unwritten=$(awk '/^[0-9a-f]+-[0-9a-f]+ / { ring = index($0, "/udebug.") > 0 }
            ring && $1 == "Size:" { kb += $2 } ring && $1 == "Rss:" { kb -= $2 } END { print kb + 0 }' $p/smaps 2>/dev/null)
        echo "${p#/proc/} $2 $1 $(readlink $p/exe || echo -) $(($3 + ${unwritten:-0})) $(ls $p/fd 2>/dev/null | wc -l)"
    fi
    [ $# = 2 ] && echo "${p#/proc/} $2 $1 -"
done
true
"""


def process_states(router):
    """[(pid, parent, state, executable, resident kB, open files)] of the processes that run now; a kernel thread or
    an exited process has only the first three and "-"."""
    rows = []
    for line in router.run(PROCESS_TABLE).out.splitlines():
        pid, parent, state, exe, *counts = line.split()
        rows.append((int(pid), int(parent), state, exe, *map(int, counts)))
    return rows


def footprint(router):
    """{name: (processes, resident kB, open files)} of our programs' processes, summed by name."""
    programs = our_programs()
    found = {}
    for _, _, _, exe, *counts in process_states(router):
        name = Path(exe).name
        if counts and not exe.startswith("/tmp/") and name in programs:
            count, resident, files = found.get(name, (0, 0, 0))
            found[name] = (count + 1, resident + counts[0], files + counts[1])
    return found


def zombies(router):
    """[(pid, parent)] of the processes that have exited and that their parents have not reaped."""
    return [(pid, parent) for pid, parent, state, *_ in process_states(router) if state == "Z"]


# A heap may take a few more pages as it settles; a leak of a few hundred bytes in each of hundreds of rounds does not
# fit into this many kB.
MEMORY_SLACK_KB = 64


def growth(before, after):
    """{name: (before, after)} of the programs whose processes, memory or open files differ between two footprints
    by more than the memory's slack."""
    changed = {}
    for name in before.keys() | after.keys():
        (count, resident, files), now = before.get(name, (0, 0, 0)), after.get(name, (0, 0, 0))
        if now[0] != count or now[2] != files or now[1] > resident + MEMORY_SLACK_KB:
            changed[name] = (before.get(name), after.get(name))
    return changed


def settled_footprint(router):
    """The footprint once two readings in a row find the same processes with the same open files: a tool that one of
    them runs for a moment is not counted."""
    readings = [{}]

    def settled():
        readings.append(footprint(router))
        counts = [{name: (count, files) for name, (count, _, files) in reading.items()} for reading in readings[-2:]]
        return readings[-1] if counts[0] == counts[1] else None

    return wait_for(settled, "our processes to settle")


# Rounds before the first measurement, in which caches and heaps take the size that they keep.
WARM_UP = 20
# The system log keeps this many kB (the shipped log_size), and its daemon's memory grows until they are written.
LOG_KB = 128


def measured_rounds(router, rounds, step, checkpoints=5):
    """Runs `step(number)` for each round, and returns the settled footprints after the warm-up and at evenly spaced
    rounds up to the last. The system log is filled first, so that its filling is not taken for growth."""
    line = "x" * 100
    router.run(f"seq {LOG_KB * 2 * 1024 // len(line)} | sed 's/$/ {line}/' | logger -t filler")
    every = -(-(rounds - WARM_UP) // checkpoints)
    footprints = {}
    for number in range(rounds):
        step(number)
        if number + 1 == WARM_UP or (number + 1 - WARM_UP) % every == 0 or number + 1 == rounds:
            footprints[number + 1] = settled_footprint(router)
    return footprints
