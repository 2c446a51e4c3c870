"""The interface commands, the init script, and the run-once scripts of the network configuration."""

import re

import pytest

from tests.scripts.script_support import Bus, configure, sections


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
    ("ln -s /sbin/ifup /tmp/ifboth; /tmp/ifboth -a", 0, "Invalid command: /tmp/ifboth", []),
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
