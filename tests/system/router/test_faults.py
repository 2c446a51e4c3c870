"""Each daemon of ours, the bus included, killed outright: the router comes back to serving by itself."""

import pytest

from tests.support import wait_for
from tests.system.router.household import PROVIDER, our_processes, processes, serve_uplink, take_lease

# Whether the daemon is started again: by init, or the DHCPv6 client by the network manager. The entropy feeder is
# started once, and the router does not need it to serve. Every process of a program is killed at once: there is a
# jail for the DNS and DHCP server and one for the time client.
DAEMONS = {
    "ravad": True,
    "zuvidi": True,
    "dora": True,
    "dorozo": True,
    "rudir6u": True,
    "vozez": True,
    "zovuv": False,
}


@pytest.fixture(scope="module")
def household(router, lab, wan_host):
    serve_uplink(router, wan_host)
    return lab.lan.host()


def objects(router):
    return set(router.run("ubus list").out.split())


def serves(router, host, mark):
    """A host leases an address and reaches the provider through the router, and is told of the LAN's unique local
    prefix when it asks for a router; the system log takes a line."""
    take_lease(host)
    host.wait_for(f"ping -c 1 -W 1 {PROVIDER}")
    local = router.run("uci get network.globals.ula_prefix").out.split("::")[0]
    host.wait_for("rdisc6 -1 -w 3000 eth0", f"Prefix                   : {local}")
    router.run(f"logger -t faults {mark}")
    router.wait_for("rirudar", f"faults: {mark}")


def running(router):
    return {pid for pid, (_, exe) in processes(router).items() if exe}


def children(router, parents):
    """The running processes that these started."""
    return {pid for pid, (parent, exe) in processes(router).items() if parent in parents and exe}


def descendants(router, roots):
    """The running processes that these started, and those that those started, and so on."""
    table = processes(router)
    found, added = set(), set(roots)
    while added:
        added = {pid for pid, (parent, exe) in table.items() if parent in added and exe} - found
        found |= added
    return found


def test_our_daemons_are_those_that_the_scenario_kills(router, household):
    assert set(our_processes(router)) == set(DAEMONS)


@pytest.mark.parametrize("daemon", DAEMONS)
def test_a_killed_daemon_comes_back(router, household, daemon):
    serves(router, household, f"before-{daemon}")
    before, published = our_processes(router), objects(router)
    killed = before[daemon]
    left = descendants(router, killed)

    router.run(f"kill -KILL {' '.join(map(str, killed))}")
    # What a killed daemon started, a jailed program or a client of the network manager, goes with it.
    wait_for(lambda: not running(router) & left, f"the processes that {daemon} started to end")
    if DAEMONS[daemon]:
        wait_for(lambda: len(our_processes(router).get(daemon, set()) - killed) == len(killed), f"new {daemon}")
    else:
        wait_for(lambda: not our_processes(router).get(daemon), f"{daemon} to end")
    router.wait_for("ubus list", "network.interface.wan")
    wait_for(lambda: objects(router) == published, "the same objects on the bus as before")
    serves(router, household, f"after-{daemon}")
    if daemon == "vozez":
        renewed = our_processes(router)["vozez"]
        wait_for(lambda: all(children(router, {jail}) for jail in renewed), "each new jail to run its program")
    assert set(our_processes(router)) == {name for name in before if DAEMONS[name] or name != daemon}
