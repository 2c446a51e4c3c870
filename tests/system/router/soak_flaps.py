"""The uplink's cable pulled and plugged again hundreds of times: each time the uplink leases its address anew, and in
the end our daemons hold the memory, open files and processes that they held before, and no process is left unreaped."""

from tests.support import wait_for
from tests.system.router.household import UPLINK, growth, measured_rounds, serve_uplink, zombies

FLAPS = 500

WAN = "ubus call network.interface.wan status"


def flap(router):
    router.set_link("eth1", False)
    router.wait_for(f"{WAN} | grep -q '\"up\": false' && ! ip -4 address show eth1 | grep -q {UPLINK}")
    router.set_link("eth1", True)
    router.wait_for(f"{WAN} | grep -q '\"up\": true' && ip -4 address show eth1 | grep -q {UPLINK}")


def test_hundreds_of_flaps_leave_the_daemons_as_they_were(router, wan_host):
    serve_uplink(router, wan_host)
    footprints = measured_rounds(router, FLAPS, lambda _: flap(router))
    print("\n".join(f"after {number} flaps: {footprint}" for number, footprint in footprints.items()))

    # A child that has just ended may wait a moment to be reaped; one that stays is a fault.
    wait_for(lambda: not zombies(router), "every process that ended to be reaped")
    first, *_, last = footprints.values()
    assert growth(first, last) == {}
