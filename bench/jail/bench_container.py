"""The start-to-exit time of a minimal container, beside crun on the same bundle in the same guest."""

import json

ROUNDS = 6
RUNS = 5  # per round and runtime

BUNDLE = {
    "ociVersion": "1.0.2",
    "process": {"args": ["/bin/true"], "cwd": "/", "env": ["PATH=/bin"]},
    "root": {"path": "/tmp/bench/rootfs", "readonly": True},
    "mounts": [{"destination": "/proc", "type": "proc", "source": "proc"}],
    "linux": {"namespaces": [{"type": "pid"}, {"type": "mount"}, {"type": "ipc"}, {"type": "uts"}]},
}


def seconds_per_run(router, command):
    script = f"""
    read -r start _ </proc/uptime
    i=0
    while [ $i -lt {RUNS} ]; do {command} >/tmp/run.log 2>&1 || {{ cat /tmp/run.log; exit 1; }}; i=$((i + 1)); done
    read -r end _ </proc/uptime
    echo $start $end
    """
    start, end = map(float, router.run(script).out.split())
    return (end - start) / RUNS


def median(values):
    ordered = sorted(values)
    return (ordered[len(ordered) // 2] + ordered[(len(ordered) - 1) // 2]) / 2


def test_container_start_to_exit(router):
    # A root of its own: the initial RAM disk, which is the guest's, cannot be pivoted away from by every runtime.
    router.run(
        """
        mkdir -p /tmp/bench/rootfs/bin /tmp/bench/rootfs/lib /tmp/bench/rootfs/proc
        cp /bin/busybox /tmp/bench/rootfs/bin/ && ln -sf busybox /tmp/bench/rootfs/bin/true
        cp -L /lib/ld-linux-armhf.so.3 /lib/libc.so.6 /lib/libresolv.so.2 /tmp/bench/rootfs/lib/
        """
    )
    router.write("/tmp/bench/config.json", json.dumps(BUNDLE))
    router.run("mkdir -p /tmp/crun")
    # The runtimes take turns, so that what else loads the machine weighs on both alike.
    commands = {
        "vozez": "vozez -n bench -i -J /tmp/bench",
        "crun": "crun --root /tmp/crun --cgroup-manager=disabled run -b /tmp/bench bench{round}x$i",
        # The same work as ours: each container in a cgroup of its own.
        "crun+cgroup": "crun --root /tmp/crun --cgroup-manager=cgroupfs run -b /tmp/bench cg{round}x$i",
    }
    rounds = {name: [] for name in commands}
    for number in range(ROUNDS):
        for name, command in commands.items():
            rounds[name].append(seconds_per_run(router, command.format(round=number)))
    print(f"\n{'runtime':12}{'ms per container':>18}{'fastest round':>15}{'slowest round':>15}")
    for name, seconds in rounds.items():
        print(f"{name:12}{median(seconds) * 1000:18.1f}{min(seconds) * 1000:15.1f}{max(seconds) * 1000:15.1f}")
