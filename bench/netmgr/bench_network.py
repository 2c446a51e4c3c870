"""The network manager at scale, beside `ip -batch` doing the same in the same guest."""

import json
import time

import pytest

from tests.support import wait_for

ROUTES_EACH = 10
LIMIT = 900


@pytest.fixture(scope="module")
def router(lab):
    """Only the manager runs, without hotplug scripts, and without watchers that would dump its state at each event."""
    machine = lab.router(memory=512)
    machine.run("for name in network firewall dnsmasq dorozo dropbear sysntpd; do /etc/init.d/$name stop; done; true")
    machine.run("modprobe dummy; sysctl -w net.ipv6.conf.default.disable_ipv6=1; : >/etc/config/network")
    # A new file in its place: the old one may be running, and cannot be written then.
    machine.run("cd /sbin && echo '#!/bin/sh' >new && chmod +x new && mv new hotplug-call")
    machine.manager = machine.start("exec zuvidi -l 1 -h /nonexistent")
    machine.run("ubus -t 120 wait_for network.interface")
    return machine


def seconds(router, command):
    """By the guest's clock."""
    timed = f"cat /proc/uptime; {{ {command}; }} >/dev/null && cat /proc/uptime"
    start, end = router.run(timed, timeout=LIMIT).out.splitlines()
    return float(end.split()[0]) - float(start.split()[0])


def batch(router, lines):
    router.write("/tmp/batch", "".join(f"{line}\n" for line in lines))
    return seconds(router, "ip -batch /tmp/batch")


def reload(router, text):
    router.write("/etc/config/network", text)
    return seconds(router, f"ubus -t {LIMIT} call network reload")


def routes_of(n):
    return [(f"172.{16 + route}.{n}.0/24", f"10.0.{n}.2") for route in range(ROUTES_EACH)]


def configuration(count):
    text = ""
    for n in range(count):
        text += f"config interface i{n}\n option device d{n}\n option proto static\n option ipaddr 10.0.{n}.1/24\n"
        for target, gateway in routes_of(n):
            text += f"config route\n option interface i{n}\n option target {target}\n option gateway {gateway}\n"
    return text


def commands(count):
    for n in range(count):
        yield from (f"link set d{n} up", f"address add 10.0.{n}.1/24 dev d{n}")
        yield from (f"route add {target} via {gateway} dev d{n}" for target, gateway in routes_of(n))


def test_memory_over_many_cycles(router):
    """First, before the large runs have left the heap room to hide a leak in."""
    router.run("ip link add d0 type dummy")
    reload(router, configuration(1))

    def heap_after(cycles):
        calls = "ubus call network.interface.i0 down && ubus call network.interface.i0 up"
        router.run(f"for n in $(seq {cycles}); do {calls} || exit; done", timeout=LIMIT)
        return int(router.run(f"grep RssAnon /proc/{router.manager.pid}/status").out.split()[1])

    before, after = heap_after(20), heap_after(1000)
    print(f"\nanonymous memory: {before} kB, and {after} kB after 1000 more cycles")
    reload(router, "")
    router.run("ip link delete d0")


def test_many_interfaces_and_routes(router):
    print()
    for count in 50, 100, 200:
        create, delete = ([f"link {verb} d{n} type dummy" for n in range(count)] for verb in ("add", "delete"))
        batch(router, create)
        peer = batch(router, commands(count))
        batch(router, delete + create)
        router.wait_for("! pidof hotplug-call", timeout=LIMIT)

        ours = reload(router, configuration(count))
        assert len(router.run("ip route show proto static").out.splitlines()) == count * ROUTES_EACH
        print(f"{count} interfaces with {ROUTES_EACH} routes: {ours:.2f} s, ip -batch {peer:.2f} s: {ours / peer:.1f}x")

        monitor = router.start("ip monitor link address route rule")
        again, dump = reload(router, configuration(count)), seconds(router, "ubus call network.interface dump")
        monitor.stop()
        messages = len(monitor.output.splitlines())
        print(f"    unchanged reload {again:.2f} s with {messages} kernel messages, dump {dump:.2f} s")
        reload(router, "")
        batch(router, delete)


def test_a_burst_of_links(router):
    count = 500
    reload(router, "".join(f"config interface i{n}\n option device d{n}\n" for n in range(count)))

    def agrees():
        listed = json.loads(router.run("ip -j link show type dummy").out)
        links = {link["ifname"]: "LOWER_UP" in link["flags"] for link in listed if link}
        # While the manager catches up, a status of 500 devices may wait longer than a call's usual 30 s.
        status = json.loads(router.run(f"ubus -t {LIMIT} call network.device status", timeout=LIMIT).out)
        known = {name: device["carrier"] for name, device in status.items()}
        return known == links and all(links.values())

    print()
    for verb in "add", "delete":
        took = batch(router, (f"link {verb} d{n} type dummy" for n in range(count)))
        began = time.monotonic()
        wait_for(agrees, "the manager to agree with the kernel", LIMIT, interval=1)
        print(f"{verb} {count} links: {took:.2f} s; presence and carrier agree with the kernel"
              f" {time.monotonic() - began:.1f} s later")
