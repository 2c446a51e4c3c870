"""Each daemon of ours, the bus included, killed outright: the router comes back to serving by itself."""

import pytest

from tests.support import wait_for
from tests.system.router.household import PROVIDER, our_daemons, serve_uplink, take_lease

# Whether init starts the daemon again. The entropy feeder is started once, and the router does not need it to serve.
DAEMONS = {"ravad": True, "zuvidi": True, "dora": True, "zovuv": False}


@pytest.fixture(scope="module")
def household(router, lab, wan_host):
    serve_uplink(router, wan_host)
    return lab.lan.host()


def objects(router):
    return set(router.run("ubus list").out.split())


def serves(router, host, mark):
    """A host leases an address and reaches the provider through the router; the system log takes a line."""
    take_lease(host)
    host.wait_for(f"ping -c 1 -W 1 {PROVIDER}")
    router.run(f"logger -t faults {mark}")
    router.wait_for("rirudar", f"faults: {mark}")


@pytest.mark.xfail(strict=True, reason="the IPv6 server, the DHCPv6 client and the jail are not yet among those killed")
def test_our_daemons_are_those_that_the_scenario_kills(router):
    assert set(our_daemons(router)) == set(DAEMONS)


# Since the IPv6 server, the DHCPv6 client and the jail came, the bus objects after a new bus or network manager
# differ from those before; the cause is still open.
OPEN = pytest.mark.xfail(strict=True, reason="the bus objects differ after the restart")


CASES = [pytest.param(name, marks=OPEN) if name in {"ravad", "zuvidi"} else name for name in DAEMONS]


@pytest.mark.parametrize("daemon", CASES)
def test_a_killed_daemon_comes_back(router, household, daemon):
    serves(router, household, f"before-{daemon}")
    before, published = our_daemons(router), objects(router)

    router.run(f"kill -KILL {before[daemon]}")
    if DAEMONS[daemon]:
        wait_for(lambda: our_daemons(router).get(daemon, before[daemon]) != before[daemon], f"a new {daemon}")
    else:
        router.wait_for(f"! kill -0 {before[daemon]}")
    router.wait_for("ubus list", "network.interface.wan")
    wait_for(lambda: objects(router) == published, "the same objects on the bus as before")
    serves(router, household, f"after-{daemon}")
    assert set(our_daemons(router)) == {name for name in before if DAEMONS.get(name, True) or name != daemon}
