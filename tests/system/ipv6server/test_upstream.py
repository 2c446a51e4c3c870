"""The default LAN fed by a delegation from Kea upstream: its hosts get prefixes out of the LAN's assignment."""

import ipaddress
import json

import pytest

from tests.support import wait_for

CLIENT = "-lf /tmp/client.leases -pf /tmp/client.pid -sf /bin/true"
KEA = {
    "interfaces-config": {"interfaces": ["eth0"]},
    "lease-database": {"type": "memfile", "persist": False},
    "server-id": {"type": "LL", "persist": False},
    "subnet6": [
        {
            "id": 1,
            "subnet": "2001:db8::/64",
            "interface": "eth0",
            "pools": [{"pool": "2001:db8::100 - 2001:db8::1ff"}],
            "pd-pools": [{"prefix": "2001:db8:8000::", "prefix-len": 48, "delegated-len": 56}],
        }
    ],
}
RADVD = """interface eth0 {
    AdvSendAdvert on;
    MinRtrAdvInterval 3;
    MaxRtrAdvInterval 10;
    AdvManagedFlag on;
    AdvOtherConfigFlag on;
    prefix 2001:db8::/64 { AdvAutonomous off; };
};
"""


@pytest.fixture(scope="module")
def assignment(router, wan_host):
    """The /60 of the delegated /56 that the LAN was given."""
    wan_host.write("/etc/kea/dhcp6.conf", json.dumps({"Dhcp6": KEA}))
    wan_host.start("mkdir -p /run/kea /var/run/kea; exec kea-dhcp6 -c /etc/kea/dhcp6.conf").wait_for_output(
        "DHCP6_STARTED"
    )
    wan_host.write("/etc/radvd.conf", RADVD)
    wan_host.start("mkdir -p /run/radvd; exec radvd --nodaemon --logmethod stderr")
    router.run("""set -e
        uci set dhcp.lan.dhcpv6=server
        uci add_list dhcp.lan.ra_flags=managed-config
        uci add_list dhcp.lan.ra_flags=other-config
        uci commit dhcp
        reload_config
        ifup wan6
    """)

    def assigned():
        status = router.ubus("network.interface.lan", "status")
        ranges = [entry for entry in status.get("ipv6-prefix-assignment", []) if entry["address"].startswith("2001")]
        return ranges[0] if ranges else None

    entry = wait_for(assigned, "a delegated assignment on the LAN", interval=0.5)
    router.wait_for("ubus call dhcp ipv6ra", entry["address"].rstrip(":"))
    return ipaddress.ip_network(f"{entry['address']}/{entry['mask']}")


def test_a_host_gets_a_prefix_of_the_lan_assignment_and_is_reached_inside_it(router, assignment, lan_host):
    assert assignment.prefixlen == 60
    lan_host.run(f"dhclient -6 -1 -N -P {CLIENT} eth0", timeout=90)
    lease = lan_host.read("/tmp/client.leases")
    prefixes = {ipaddress.ip_network(word) for line in lease.splitlines() if "iaprefix" in line
                for word in line.split() if "/" in word}
    # One from each of the LAN's prefixes, the unique-local one too: this one inside the delegated /60, and never
    # at its first /64, which is the LAN's own.
    [delegated] = [prefix for prefix in prefixes if prefix.version == 6 and prefix.subnet_of(assignment)]
    assert delegated.prefixlen == 62 and len(prefixes) == 2, prefixes
    assert delegated.network_address != assignment.network_address

    inside = delegated.network_address + 1
    shown = router.run("ip -6 address show dev br-lan scope global").out.split()
    [router_address] = [word.split("/")[0] for word in shown
                        if "/" in word and ipaddress.ip_address(word.split("/")[0]) in assignment]
    lan_host.run(f"ip -6 address add {inside}/128 dev lo")
    lan_host.wait_for(f"ping -6 -c 1 -W 2 -I {inside} {router_address}")
    router.wait_for(f"ip -6 route show {delegated}", "dev br-lan")

    lan_host.run(f"dhclient -6 -r -N -P {CLIENT} eth0", timeout=90)
    router.wait_for(f"ip -6 route show {delegated} | grep -c . || true", "0")
