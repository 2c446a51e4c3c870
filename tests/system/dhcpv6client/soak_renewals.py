"""A client that renews every two seconds, with a router advertising beside the server, for a few hundred renewals:
the lease and the process stay, and the client's memory and open files do not grow."""

import json

from tests.support import wait_for
from tests.system.dhcpv6client.test_uplink import KEA, RADVD

RENEWALS = 200
SHORT = KEA | {"preferred-lifetime": 4, "valid-lifetime": 6, "renew-timer": 2, "rebind-timer": 3}
SHORT.pop("loggers")


def usage(router, pid):
    """The client's resident memory in kB and its number of open files."""
    status = router.read(f"/proc/{pid}/status")
    [resident] = [int(line.split()[1]) for line in status.splitlines() if line.startswith("VmRSS:")]
    files = len(router.run(f"ls /proc/{pid}/fd").out.split())
    return resident, files


def test_hundreds_of_renewals_leave_the_client_as_it_was(router, wan_host):
    wan_host.write("/etc/kea/dhcp6.conf", json.dumps({"Dhcp6": SHORT}))
    wan_host.start("mkdir -p /run/kea /var/run/kea; exec kea-dhcp6 -c /etc/kea/dhcp6.conf").wait_for_output(
        "DHCP6_STARTED")
    wan_host.write("/etc/radvd.conf", RADVD)
    wan_host.start("mkdir -p /run/radvd; exec radvd --nodaemon --logmethod stderr")
    # The client that started at boot finds the server at its next Solicit. (One started anew with ifup would race
    # the old one for the bus object.)
    router.wait_for("ubus list rudir6u.eth1")

    def renewed(count):
        counters = router.ubus("rudir6u.eth1", "get_statistics")
        return counters if counters["dhcp_renew"] >= count else None

    def addresses():
        return [entry["address"] for entry in router.ubus("network.interface.wan6", "status")["ipv6-address"]]

    first = wait_for(lambda: renewed(20), "the first renewals", timeout=300)
    pid = router.run("pidof rudir6u").out.strip()
    leased = addresses()
    before = usage(router, pid)

    counters = wait_for(lambda: renewed(RENEWALS), f"{RENEWALS} renewals", timeout=3 * 2 * RENEWALS)
    assert router.run("pidof rudir6u").out.strip() == pid
    assert (counters["dhcp_rebind"], counters["dhcp_solicit"]) == (first["dhcp_rebind"], first["dhcp_solicit"])
    assert addresses() == leased
    resident, files = usage(router, pid)
    assert files == before[1] and resident <= before[0] + 64, (before, (resident, files))
