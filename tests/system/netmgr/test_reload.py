"""Reloading a router that is in use: only what has changed is touched, and traffic goes on."""

import json
import re
from contextlib import contextmanager
from signal import SIGINT

import pytest
from netstate import pids, reconfigure, routes, status, wait_for_status

from tests.support import wait_for

PROVIDER, LEASED, OUTSIDE = "198.51.100.1", "198.51.100.50", "192.0.2.1"
CLIENT_PID = "/var/run/udhcpc-eth1.pid"


@pytest.fixture(scope="module")
def spare(lab):
    return lab.segment()


@pytest.fixture(scope="module")
def router(lab, spare, lan_host, wan_host):
    wan_host.start(f"dnsmasq --no-daemon --port=0 --dhcp-authoritative --no-ping --dhcp-range={LEASED},{LEASED}")
    wan_host.run(f"ip address add {OUTSIDE}/32 dev lo && ip route add 192.168.1.0/24 via {LEASED}")
    machine = lab.router(nics=[lab.lan, lab.wan, spare, lab.segment()])
    lan_host.wait_for(f"ping -c 1 -W 2 {OUTSIDE}")
    return machine


def timer_runs(router):
    """How often each processor has started on its expired timers."""
    counts = next(line for line in router.read("/proc/softirqs").splitlines() if line.split()[0] == "TIMER:")
    return [int(count) for count in counts.split()[1:]]


@contextmanager
def unbroken_traffic(lan_host):
    """Pings through the router all the while, and fails when an answer is missing."""
    ping = lan_host.start("ping", "-n", "-i", "0.01", OUTSIDE).wait_for_output("icmp_seq=")

    def answered():
        return {int(number) for number in re.findall(r"bytes from .* icmp_seq=(\d+) ", ping.output)}

    yield
    last = max(answered()) + 50
    wait_for(lambda: max(answered()) > last + 50, "further answers")
    ping.stop(SIGINT)
    assert set(range(1, last)) - answered() == set()


@contextmanager
def kernel_messages(router):
    """Collects the messages about links, addresses, routes and rules between two marks, which are routes."""
    monitor = router.start("ip -oneline monitor link address route rule")

    def mark(network):
        command = f"ip route add blackhole {network} && ip route delete blackhole {network}"
        wait_for(lambda: router.run(command) and f"Deleted blackhole {network}" in monitor.output, "the mark")

    messages = []
    mark("10.255.1.0/24")
    yield messages
    mark("10.255.2.0/24")
    monitor.stop()
    messages += monitor.output.rpartition("10.255.1.0/24")[2].partition("10.255.2.0/24")[0].splitlines()[1:-1]


def test_an_unchanged_reload_is_silent(router, lan_host):
    reconfigure(
        router,
        *("set network.static=route", "set network.static.interface=lan", "set network.static.target=10.1.0.0/16"),
        *("set network.policy=rule", "set network.policy.in=lan", "set network.policy.lookup=100"),
    )
    # What is still settling would speak up by itself. The port's forward delay timer reads 0 also once it is due
    # and not yet run: it has run when each processor has started on its due timers twice since, and so finished once.
    router.wait_for("! ip address | grep tentative && grep -x 0 /sys/class/net/eth0/brport/forward_delay_timer")
    runs = timer_runs(router)
    wait_for(lambda: all(now >= then + 2 for now, then in zip(timer_runs(router), runs)), "the timers that are due")
    client = router.read(CLIENT_PID)
    # On a busy host a late message of the kernel's own, from a port still settling, can fall between the marks; a
    # reload that touched something speaks up again the second time.
    for _ in range(2):
        with unbroken_traffic(lan_host), kernel_messages(router) as messages:
            router.run("/etc/init.d/network reload")
        if not messages:
            break
    assert messages == []
    assert router.read(CLIENT_PID) == client


def test_a_new_route_is_all_that_changes(router, lan_host):
    with unbroken_traffic(lan_host), kernel_messages(router) as messages:
        reconfigure(
            router,
            *("set network.side=route", "set network.side.interface=wan"),
            *("set network.side.target=203.0.113.0/24", f"set network.side.gateway={PROVIDER}"),
        )
    assert [line.strip() for line in messages] == [
        f"203.0.113.0/24 via {PROVIDER} dev eth1 proto static"
    ]


def test_a_new_bridge_port_joins_under_traffic(router, lan_host, spare):
    with unbroken_traffic(lan_host):
        reconfigure(router, "add_list network.@device[0].ports=eth2")
        spare.host("192.168.1.3/24").wait_for("ping -c 1 -W 2 192.168.1.2")


def test_a_new_metric_moves_the_routes_under_traffic(router, lan_host):
    client, before = router.read(CLIENT_PID), routes(router, "dev eth1")
    for metric in 20, 5, 0:
        with unbroken_traffic(lan_host):
            reconfigure(router, f"set network.wan.metric={metric}")
        lines = router.run("ip route show dev eth1").out.splitlines()
        assert routes(router, "dev eth1") == before and len(lines) == len(before)
        assert all((f"metric {metric}" in line) == (metric != 0) for line in lines), lines
    assert router.read(CLIENT_PID) == client


@pytest.mark.parametrize("restart", ["ubus call network restart", "/etc/init.d/network restart"])
def test_a_restart_leaves_exactly_one_client(router, lan_host, restart):
    old_clients = pids(router, "udhcpc")
    router.run(restart)
    wait_for(lambda: set(pids(router, "udhcpc")) - set(old_clients), "a new client")
    wait_for_status(router, "wan", up=True)
    lan_host.wait_for(f"ping -c 1 -W 2 {OUTSIDE}")
    wait_for(lambda: len(pids(router, "udhcpc")) == 1, "a single client")
    assert status(router, "lan")["up"]
    assert router.run("ip rule").out.count("lookup 100") == 1


def test_a_container_takes_its_interface_and_leaves_the_others_up(router, lan_host):
    """As a container runtime would, at the start and at the end of a container with eth3 for its own."""
    reconfigure(
        router,
        *("set network.boxed=interface", "set network.boxed.device=eth3", "set network.boxed.proto=static"),
        *("set network.boxed.ipaddr=10.9.0.1/24", "set network.boxed.jail=box", "set network.boxed.jail_device=inner"),
    )
    router.run("ip netns add box")
    try:
        with unbroken_traffic(lan_host):
            router.run("netns-updown /var/run/netns/box start box")
            inside = json.loads(router.run("ip -n box -j link show").out)
            assert sorted(link["ifname"] for link in inside) == ["inner", "lo"]
            router.run("netns-updown /proc/1/ns/net end box")
    finally:
        router.run("ip netns delete box")
    assert [status(router, name)["up"] for name in ("lan", "wan", "boxed")] == [True, True, False]
    assert not status(router, "boxed")["autostart"]
