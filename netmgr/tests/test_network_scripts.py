"""The interface commands, the run-once scripts of the network configuration, and packet steering."""

import re

import pytest

from tests.scripts.script_support import Bus, configure, fake_proc, fake_sys, sections


@pytest.fixture
def calls(sandbox_bus):
    """What a stand-in for the network manager, with the interfaces lan and wan, has been asked."""
    asked = []

    def recorder(method):
        return lambda data: asked.append(f"{method} {data.get('interface', '')}".strip())

    sandbox_bus.peer().serve("network", reload=recorder("reload"))
    sandbox_bus.peer().serve("network.interface", up=recorder("up"), down=recorder("down"), status=recorder("status"))
    for name, device in ("lan", "br-lan"), ("wan", "pppoe-wan"):
        sandbox_bus.peer().serve(f"network.interface.{name}", status=lambda data, device=device: {"l3_device": device})
    return asked


@pytest.mark.parametrize("command, status, output, expected", [
    ("ifup -a", 0, "", ["reload", "down lan", "up lan", "down wan", "up wan"]),
    ("ifdown wan", 0, "", ["down wan"]),
    ("ifup guest", 1, "Interface guest not found", ["reload"]),
    ("ifstatus lan", 0, "", ["status lan"]),
    ("ifstatus guest", 1, "Interface guest not found", []),
    ("/sbin/ifstatus", 1, "Usage: /sbin/ifstatus <interface>", []),
    (". /lib/network/config.sh; find_config pppoe-wan", 0, "wan", []),
])
def test_interface_commands(sandbox, calls, command, status, output, expected):
    result = sandbox.run(command, check=False)
    assert (result.returncode, result.out, calls) == (status, output, expected)


def test_the_service_definition(sandbox):
    bus = Bus(sandbox)
    sandbox.run("/etc/init.d/network start")
    definition = bus.take_service()

    assert definition["instances"]["instance1"]["command"] == ["/sbin/zuvidi"]
    assert [trigger[1][1][2] for trigger in definition["triggers"]] == ["network", "wireless"]
    validated = {entry["type"]: entry["data"] for entry in definition["validate"]}
    assert list(validated) == ["atm-bridge", "route", "route6", "rule", "rule6", "switch", "switch_vlan"]
    assert validated["route6"]["gateway"] == "ip6addr"


def run_once(sandbox):
    sandbox.run('for script in /etc/uci-defaults/1[124]_*; do (. "$script") || exit; done; test -z "$(uci changes)"')
    return sections(sandbox, "network")


def test_an_old_configuration_is_brought_up_to_date_once(sandbox):
    configure(sandbox, "network", """
        globals globals
            ula_prefix=auto
        device old
            type=bridge ifname='eth2 eth3'
        interface lan
            type=bridge ifname='eth0 eth1'
        interface wan
            proto=dhcp release=1
    """)
    (_, _, generated), *migrated = first = run_once(sandbox)

    assert re.fullmatch("fd[0-9a-f]{2}(:[0-9a-f]{1,4}){2}::/48", generated["ula_prefix"])
    assert re.fullmatch("0004[0-9a-f]{32}", generated["dhcp_default_duid"])
    assert migrated == [
        ("device", "old", {"type": "bridge", "ports": ["eth2", "eth3"]}),
        ("interface", "lan", {"device": "br-lan"}),
        ("interface", "wan", {"proto": "dhcp", "norelease": "0"}),
        ("device", None, {"name": "br-lan", "type": "bridge", "ports": ["eth0", "eth1"]}),
    ]
    assert run_once(sandbox) == first


def steer(sandbox, arguments, cpus, queues, tasks):
    """The actions for a machine with eth0, which has that many queues, and a radio."""
    files = {f"bus/cpu/devices/cpu{number}/topology/core_id": f"{number}\n" for number in range(cpus)}
    files |= {f"class/net/eth0/queues/rx-{number}/rps_cpus": "" for number in range(queues)}
    files |= {"class/net/a-radio/queues/rx-0/rps_cpus": "", "class/net/a-radio/phy80211/index": "3\n"}
    files |= {"devices/nic/uevent": "", "devices/radio/uevent": "", "class/net/br0/queues/rx-0/rps_cpus": ""}
    fake_sys(sandbox, files)
    sandbox.run("ln -s /sys/devices/nic /sys/class/net/eth0/device; ln -s /sys/devices/radio /sys/class/net/a-radio/device")
    fake_proc(sandbox, {f"{pid}/status": f"Name:\t{name}\nState:\tS\n" for pid, name in enumerate(tasks, 100)})

    output = sandbox.run(f"/usr/libexec/network/packet-steering.uc -n {arguments}").out
    output = re.sub(r"echo (\w+) > /sys/class/net/(\S+)/queues/(\S+)/rps_cpus", r"\2/\3=\1", output)
    return [re.sub(r"taskset -p -c (\S+) (.*)", r"\2@\1", line) for line in output.splitlines() if "flow_cnt" not in line]


@pytest.mark.parametrize("arguments, cpus, queues, tasks, expected", [
    ("1", 1, 1, ["napi/eth0-0"], []),
    ("1", 4, 1, ["napi/eth0-0", "mt76-tx phy3", "kworker"],
     ["napi/eth0-0@0", "eth0/rx-0=2", "mt76-tx phy3@2", "a-radio/rx-0=8"]),
    ("", 2, 2, ["napi/eth0-1", "napi/eth0-2"],
     ["napi/eth0-1@0", "eth0/rx-0=2", "napi/eth0-2@1", "eth0/rx-1=1", "a-radio/rx-0=1"]),
    ("2", 4, 1, [], ["eth0/rx-0=f", "a-radio/rx-0=f"]),
    ("-l 2 0", 2, 1, ["napi/eth0-0"], ["napi/eth0-0@0,1", "eth0/rx-0=0", "a-radio/rx-0=0"]),
])
def test_packet_steering(sandbox, arguments, cpus, queues, tasks, expected):
    assert steer(sandbox, arguments, cpus, queues, tasks) == expected
