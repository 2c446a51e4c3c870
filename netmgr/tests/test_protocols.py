"""The daemon's side of protocol scripts: commands, tasks, timers and reports."""

import time
from signal import SIGKILL

import pytest
from manager import puppet, static

from tests.support import wait_for

UPDATE, RUN, KILL, ERROR, BLOCK, AVAILABLE, DEPEND, FAILED = range(8)
INVALID_ARGUMENT, NOT_FOUND, DENIED = 2, 4, 6
WAN = puppet("wan", "eth1")
ADDRESS = [{"ipaddr": "10.1.0.2", "mask": "255.255.255.0"}]


@pytest.fixture
def wan(net):
    net.start(WAN)
    net.expect("actions", "wan", "setup")


def test_handlers_describe_themselves(net):
    # A description may go over several lines.
    spread = r"""#!/bin/sh
printf '{\n\t"name": "spread",\n\t"no-device": true\n}\n'
"""
    net.sandbox.write("/lib/zuvidi/proto/spread.sh", spread, 0o755)
    net.start()
    handlers = net.call("network", "get_proto_handlers")
    flags = {name: {flag for flag, value in handler.items() if value is True} for name, handler in handlers.items()}
    assert flags == {
        "none": {"immediate"},
        "puppet": {"renew_available", "no_task"},
        "rootless": {"no_device", "init_available", "no_task", "last_error"},
        "spread": {"no_device"},
        "static": {"immediate", "force_link_default"},
        "tasked": set(),
    }
    assert handlers["puppet"]["validate"] == {"word": "string"} and "validate" not in handlers["tasked"]


def test_a_script_gets_its_arguments_and_its_output_is_logged(net):
    net.on("setup", 'echo "$PWD" "$@"; head -c 9000 /dev/zero | tr "\\0" x; echo; echo last >&2')
    net.start(puppet("wan", "eth1", word="hello"))
    net.daemon.wait_for_output("): last\n")
    lines = [line.partition("): ")[2] for line in net.daemon.output.splitlines() if line.startswith("wan (")]
    options = '{"device":"eth1","proto":"puppet","word":"hello"}'
    assert lines[0].endswith(f"/lib/zuvidi/proto puppet setup wan {options} eth1")
    assert lines[1:] == ["x" * 1024 + " [...]", "last"]


def test_a_task_that_ends_restarts_the_protocol_with_its_exit_code(net, wan):
    net.update("wan", ipaddr=ADDRESS)
    net.expect("events", "wan", "ifup eth1")
    assert net.report("wan", RUN, command=["sh", "-c", "exit $CODE"], env=["CODE=19"]) == 0
    net.expect("actions", "wan", "setup", "teardown 19", "setup")
    assert net.addresses("eth1") == {}
    assert wait_for(lambda: net.logged("events", "wan")[1:2], "the event of the loss") == ["ifdown"]


def test_a_protocol_that_fails_at_once_is_retried_once_a_second(net):
    started = time.monotonic()
    net.start(puppet("wan", "eth1", proto="tasked"))
    wait_for(lambda: net.logged("actions", "wan").count("setup") >= 3)
    assert time.monotonic() - started >= 2
    wait_for(lambda: "ifup-failed" in net.logged("events", "wan"), "the failure to be told")


def test_stubborn_scripts_and_tasks_are_killed(net):
    script = """
        trap "" TERM
        proto_run_command "$3" sh -c 'trap "" TERM; echo $$ >/tmp/task; exec sleep 999'
        exec sleep 999
    """
    net.on("setup", script)
    net.on("teardown", "exec sleep 999")
    net.start(WAN)
    task = net.sandbox.wait_for("grep . /tmp/task").out
    net.call("network.interface.wan", "down")
    assert net.report("wan", UPDATE, link_up=True) == DENIED
    net.expect("events", "wan", "ifdown")
    assert net.logged("actions", "wan") == ["setup", "teardown"]
    net.sandbox.wait_for(f"! test -e /proc/{task}")
    assert net.report("wan", RUN, command=["true"]) == DENIED


def test_a_killed_manager_leaves_neither_script_nor_task_behind(net):
    net.on("setup", """
        proto_run_command "$3" sh -c 'echo $$ >/tmp/task; exec sleep 999'
        echo $$ >/tmp/script
        exec sleep 999
    """)
    net.start(WAN)
    children = [net.sandbox.wait_for(f"grep . /tmp/{name}").out for name in ("task", "script")]
    net.daemon.signal(SIGKILL)
    assert net.daemon.wait() == -SIGKILL
    net.daemon = None
    for pid in children:
        # Gone, or dead and waiting for whoever took it over.
        net.sandbox.wait_for(f"! grep -qs '^State:\\s*[^Z]' /proc/{pid}/status")


def test_a_renewal_waits_for_the_running_script(net):
    net.on("setup", 'until [ -e /tmp/go ]; do sleep 0.05; done; echo "$3 done" >>/tmp/actions')
    net.start(WAN)
    net.expect("actions", "wan", "setup")
    for _ in range(2):
        net.call("network.interface.wan", "renew")
    net.sandbox.write("/tmp/go", "")
    net.expect("actions", "wan", "setup", "done", "renew")


def test_the_checkup_restarts_a_protocol_that_does_not_come_up(net):
    net.start(puppet("wan", "eth1", checkup_interval=1))
    wait_for(lambda: net.logged("actions", "wan")[:3] == ["setup", "teardown", "setup"])


def test_bad_reports_change_nothing(net, wan):
    for action, members in [
        (8, {}),
        (UPDATE, {}),
        (UPDATE, {"link_up": True, "ifname": "a-name-that-is-too-long"}),
        (RUN, {}),
        (RUN, {"command": ["true"] * 63}),
        (RUN, {"command": ["true", 1]}),
        (RUN, {"command": ["true"], "env": ["A=1"] * 31}),
        (ERROR, {"error": ["E"] * 16}),
        (AVAILABLE, {}),
        (DEPEND, {"host": "name.example"}),
    ]:
        assert net.report("wan", action, **members) == INVALID_ARGUMENT, (action, members)
    assert net.status("wan")["pending"] and "errors" not in net.status("wan")


def test_a_signal_that_is_out_of_range_terminates(net, wan):
    net.report("wan", RUN, command=["sh", "-c", 'trap "exit 15" TERM; touch /tmp/ready; while sleep 0.05; do :; done'])
    net.sandbox.wait_for("test -e /tmp/ready")
    net.report("wan", KILL, signal=40)
    wait_for(lambda: "teardown 15" in net.logged("actions", "wan"))


def test_a_protocol_gives_up_and_leaves_its_last_error(net):
    net.start(("interface vpn", {"proto": "rootless"}))
    for code in "FIRST", "SECOND":
        net.report("vpn", ERROR, error=[code, "detail"])
    net.report("vpn", BLOCK)
    net.report("vpn", FAILED)
    net.expect("events", "vpn", "ifup-failed")
    assert not net.status("vpn")["pending"]

    net.call("network.interface.vpn", "up")
    assert net.status("vpn")["errors"] == [{"subsystem": "rootless", "code": "SECOND", "data": ["detail"]}]
    net.update("vpn", ifname="eth2")
    assert "errors" not in net.status("vpn")


def test_updates_replace_or_keep_and_say_what_changed(net, wan):
    route = [{"target": "10.9.0.0", "netmask": "16", "gateway": "10.1.0.1"}]
    moved = [{"ipaddr": "10.1.0.3", "mask": "24"}]
    events = []
    for members, event in [
        ({"ipaddr": ADDRESS}, "ifup eth1"),
        ({"ipaddr": ADDRESS}, None),
        ({"routes": route, "keep": True}, "ifupdate eth1 ROUTES"),
        ({"ipaddr": moved, "routes": route, "data": {"a": 1}}, "ifupdate eth1 ADDRESSES DATA"),
    ]:
        net.update("wan", **members)
        events += [event] if event else []
        net.expect("events", "wan", *events)
    assert list(net.addresses("eth1")) == ["10.1.0.3/24"]
    assert net.ip("route show 10.9.0.0/16") == ["10.9.0.0/16 via 10.1.0.1 dev eth1 proto static"]

    assert net.report("wan", UPDATE, link_up=True, ipaddr=[*ADDRESS, "10.1.0.4"]) == INVALID_ARGUMENT
    assert list(net.addresses("eth1")) == ["10.1.0.2/24"]


def test_a_tunnel_waits_for_the_route_to_its_peer(net):
    net.on("setup", '[ "$3" != vpn ] || { proto_add_host_dependency vpn 192.0.2.9; echo "vpn asked" >>/tmp/actions; }')
    net.start(WAN, ("interface vpn", {"proto": "rootless"}))
    for _ in range(2):
        net.wait_until("vpn", available=False)
        net.sandbox.write("/tmp/actions", "")
        net.update("wan", ipaddr=ADDRESS, gateway="10.1.0.1")
        wait_for(lambda: net.logged("actions", "vpn")[-2:] == ["setup", "asked"])
        net.update("vpn", ifname="eth2")
        assert net.ip("route show 192.0.2.9") == ["192.0.2.9 via 10.1.0.1 dev eth1 proto static"]
        net.report("wan", UPDATE, link_up=False)
        assert not net.status("vpn")["up"]


def test_host_routes_follow_the_best_route(net):
    net.start(
        static("a", "eth0", "10.0.0.2/24", gateway="10.0.0.1"),
        static("b", "eth1", "10.1.0.2/24"),
        ("route", {"interface": "b", "target": "192.0.2.0/24", "gateway": "10.1.0.1", "metric": 9}),
    )

    def through(target, **options):
        status, replies = net.answer("network", "add_host_route", {"target": target} | options)
        return replies[0]["interface"] if replies else status

    assert [through("192.0.2.1"), through("192.0.2.2", interface="a"), through("10.1.0.7")] == ["b", "a", "b"]
    assert through("192.0.2.3", interface="b", exclude=True) == "a"
    assert through("203.0.113.1", interface="b") == through("::2", v6=True) == NOT_FOUND
    assert through("::1") == INVALID_ARGUMENT
    assert net.ip("route show root 192.0.2.0/30") == [
        "192.0.2.1 via 10.1.0.1 dev eth1 proto static metric 9",
        "192.0.2.2 via 10.0.0.1 dev eth0 proto static",
        "192.0.2.3 via 10.0.0.1 dev eth0 proto static",
    ]
    assert net.ip("route show 10.1.0.7") == []

    def listed(interface):
        return [(route["target"], route["mask"], route["nexthop"]) for route in net.status(interface)["route"]]

    assert listed("a") == [("0.0.0.0", 0, "10.0.0.1"), ("192.0.2.2", 32, "10.0.0.1"), ("192.0.2.3", 32, "10.0.0.1")]
    assert listed("b") == [("192.0.2.0", 24, "10.1.0.1"), ("192.0.2.1", 32, "10.1.0.1")]
