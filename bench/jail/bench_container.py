"""The start-to-exit time of a minimal container, beside crun on the same bundle in the same guest."""

import json

RUNS = 20

BUNDLE = {
    "ociVersion": "1.0.2",
    "process": {"args": ["/bin/true"], "cwd": "/", "env": ["PATH=/bin"]},
    "root": {"path": "/", "readonly": True},
    "mounts": [{"destination": "/proc", "type": "proc", "source": "proc"}],
    "linux": {"namespaces": [{"type": "pid"}, {"type": "mount"}, {"type": "ipc"}, {"type": "uts"}]},
}


def seconds_per_run(router, command):
    script = f"""
    start=$(date +%s%N)
    i=0
    while [ $i -lt {RUNS} ]; do {command} >/dev/null 2>&1 || exit 1; i=$((i + 1)); done
    echo $(( ($(date +%s%N) - start) / {RUNS} / 1000 ))
    """
    return int(router.run(script).out) / 1e6


def test_container_start_to_exit(router):
    router.write("/tmp/bench/config.json", json.dumps(BUNDLE))
    router.run("mkdir -p /tmp/crun")
    ours = seconds_per_run(router, "vozez -n bench -i -J /tmp/bench")
    peer = seconds_per_run(router, "crun --root /tmp/crun --cgroup-manager=disabled run -b /tmp/bench bench$i")
    print(f"\n{'runtime':10}{'ms per container':>18}")
    print(f"{'vozez':10}{ours * 1000:18.1f}")
    print(f"{'crun':10}{peer * 1000:18.1f}")
