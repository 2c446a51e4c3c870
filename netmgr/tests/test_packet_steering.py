"""Packet steering: which tasks and queues go to which CPUs."""

import re

import pytest

from tests.scripts.script_support import fake_proc, fake_sys


def steer(sandbox, arguments, cpus, queues, tasks):
    """The actions for a machine with eth0, which has that many queues, and a radio."""
    files = {f"bus/cpu/devices/cpu{number}/topology/core_id": f"{number}\n" for number in range(cpus)}
    files |= {f"class/net/eth0/queues/rx-{number}/rps_cpus": "" for number in range(queues)}
    files |= {"class/net/a-radio/queues/rx-0/rps_cpus": "", "class/net/a-radio/phy80211/index": "3\n"}
    files |= {"devices/nic/uevent": "", "devices/radio/uevent": "", "class/net/br0/queues/rx-0/rps_cpus": ""}
    fake_sys(sandbox, files)
    sandbox.run("ln -s /sys/devices/nic /sys/class/net/eth0/device; ln -s /sys/devices/radio /sys/class/net/a-radio/device")
    fake_proc(sandbox, {f"{pid}/status": f"Name:\t{name}\nState:\tS\n" for pid, name in enumerate(tasks, 100)})

    # The leak checker cannot do without the real /proc.
    output = sandbox.run(f"ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 /usr/libexec/network/packet-steering.uc -n {arguments}").out
    output = re.sub(r"echo (\w+) > /sys/class/net/(\S+)/queues/(\S+)/rps_cpus", r"\2/\3=\1", output)
    return [re.sub(r"taskset -p -c (\S+) (.*)", r"\2@\1", line) for line in output.splitlines() if "flow_cnt" not in line]


@pytest.mark.parametrize("arguments, cpus, queues, tasks, expected", [
    ("1", 1, 1, ["napi/eth0-0"], []),
    ("1", 4, 1, ["napi/eth0-0", "mt76-tx phy3", "kworker"],
     ["napi/eth0-0@0", "eth0/rx-0=2", "mt76-tx phy3@2", "a-radio/rx-0=8"]),
    ("", 2, 2, ["napi/eth0-1", "napi/eth0-2"],
     ["napi/eth0-1@0", "eth0/rx-0=2", "napi/eth0-2@1", "eth0/rx-1=1", "a-radio/rx-0=1"]),
    ("", 3, 2, ["napi/eth0-1", "napi/eth0-2", "mt76-tx phy3"],
     ["napi/eth0-1@0", "eth0/rx-0=2", "napi/eth0-2@2", "eth0/rx-1=2", "mt76-tx phy3@1", "a-radio/rx-0=1"]),
    ("2", 4, 1, [], ["eth0/rx-0=f", "a-radio/rx-0=f"]),
    ("-l 2 0", 2, 1, ["napi/eth0-0"], ["napi/eth0-0@0,1", "eth0/rx-0=0", "a-radio/rx-0=0"]),
])
def test_packet_steering(sandbox, arguments, cpus, queues, tasks, expected):
    assert steer(sandbox, arguments, cpus, queues, tasks) == expected
