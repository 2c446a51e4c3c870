"""A router under test and a second machine that iproute2 alone sets up. That one is a guest too, since the build
machine's kernel may lack VLANs, bonds and tunnels."""

import json

from netmgr.tests.manager import sections, static

LOOPBACK = static("loopback", "lo", "127.0.0.1/8")


def boot_pair(lab, nics, peer_nics, files=None):
    unconfigured = {"/etc/config/network": sections(LOOPBACK)}
    machines = (
        lab.router(nics=nics, wait=False, files=unconfigured | (files or {})),
        lab.router(nics=peer_nics, wait=False, files=unconfigured),
    )
    for machine in machines:
        machine.wait_for_boot()
        machine.run("[ ! -x /etc/init.d/firewall ] || { /etc/init.d/firewall disable; nft flush ruleset; }")
    return machines


def configure(router, *described):
    router.write("/etc/config/network", sections(LOOPBACK, *described))
    router.ubus("network", "reload")


def link(machine, name):
    return json.loads(machine.run(f"ip -d -j link show dev {name}").out)[0]


def reaches(machine, address):
    __tracebackhide__ = True
    machine.wait_for(f"ping -c1 -W1 {address}")


def subset(found, expected):
    """The part of `found` that `expected` speaks of, to compare with it."""
    return {key: found.get(key, "absent") for key in expected}
