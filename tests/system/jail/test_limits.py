"""A container's cgroup limits bite."""

import json

import pytest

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


@pytest.mark.parametrize("mebibytes, killed", [(4, False), (128, True)])
def test_memory_beyond_the_limit_is_killed(router, mebibytes, killed):
    name = f"hog{mebibytes}"
    bundle = json.loads(json.dumps(BUNDLE))
    bundle["process"]["args"] = ["/bin/sh", "-c", f"""
        cd /run && stress-ng --vm 1 --vm-bytes {mebibytes}M --vm-keep --vm-ops 4 --oomable --quiet
        echo "stress $?"; exec sleep 1000"""]
    bundle["linux"]["resources"] = {"memory": {"limit": 32 << 20, "swap": 32 << 20}}
    router.write(f"/tmp/{name}/config.json", json.dumps(bundle))
    container = router.start(f"vozez -n {name} -i -J /tmp/{name}; echo status $?")
    container.wait_for_output("stress ")
    cgroup = f"/sys/fs/cgroup/containers/{name}/{name}"
    events = dict(line.split() for line in router.read(f"{cgroup}/memory.events").splitlines())
    assert (int(events["oom_kill"]) > 0) == killed, container.output
    assert int(router.read(f"{cgroup}/memory.peak")) <= 32 << 20
    if not killed:
        assert "stress 0\n" in container.output
    router.run(f"ubus call container.{name} kill '{{\"signal\": 9}}'")
    container.wait_for_output("status 9\n")
