"""A container's cgroup limits bite."""

import json

from tests.system.jail.test_container import BUNDLE


def run_container(router, name, script, resources):
    bundle = json.loads(json.dumps(BUNDLE))
    bundle["process"]["args"] = ["/bin/sh", "-c", script]
    bundle["linux"]["resources"] = resources
    router.write(f"/tmp/{name}/config.json", json.dumps(bundle))
    container = router.start(f"vozez -n {name} -i -J /tmp/{name}; echo status $?")
    container.wait_for_output("status ")
    return container.output


def test_forks_stop_at_the_pids_limit(router):
    output = run_container(router, "forks", "for i in $(seq 20); do sleep 30 & echo $i; done", {"pids": {"limit": 8}})
    started = [int(line) for line in output.splitlines() if line.isdigit()]
    assert started == list(range(1, 8))  # the shell itself is the eighth
    assert "can't fork" in output


def test_memory_beyond_the_limit_is_killed(router):
    resources = {"memory": {"limit": 16 << 20, "swap": 16 << 20}}
    output = run_container(router, "hog", "jail-probe hog 8 && exec jail-probe hog 64", resources)
    assert "touched 8 MiB" in output
    assert "touched 64 MiB" not in output
    assert output.rstrip().endswith("status 9")
