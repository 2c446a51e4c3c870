"""The default uplink's IPv6 against Kea and radvd: the lease, the delegated prefix, the routes, and the release."""

import ipaddress
import json

import pytest

from tests.support import wait_for

DELEGATED = ipaddress.ip_network("2001:db8:8000::/48")
POOL = ("2001:db8::100", "2001:db8::1ff")

KEA = {
    "interfaces-config": {"interfaces": ["eth0"]},
    "lease-database": {"type": "memfile", "persist": False},
    "server-id": {"type": "LL", "persist": False},
    "preferred-lifetime": 3000,
    "valid-lifetime": 4000,
    "renew-timer": 1000,
    "rebind-timer": 2000,
    "subnet6": [
        {
            "id": 1,
            "subnet": "2001:db8::/64",
            "interface": "eth0",
            "pools": [{"pool": f"{POOL[0]} - {POOL[1]}"}],
            "pd-pools": [{"prefix": str(DELEGATED.network_address), "prefix-len": 48, "delegated-len": 56}],
            "option-data": [{"name": "dns-servers", "data": "2001:db8::53"}],
        }
    ],
    "loggers": [{"name": "kea-dhcp6", "output_options": [{"output": "stdout"}], "severity": "DEBUG", "debuglevel": 40}],
}

RADVD = """interface eth0 {
    AdvSendAdvert on;
    MinRtrAdvInterval 3;
    MaxRtrAdvInterval 10;
    AdvManagedFlag on;
    AdvOtherConfigFlag on;
    prefix 2001:db8::/64 { AdvAutonomous off; };
    RDNSS 2001:db8::54 { };
};
"""


@pytest.fixture(scope="module")
def kea(wan_host):
    wan_host.write("/etc/kea/dhcp6.conf", json.dumps({"Dhcp6": KEA}))
    server = wan_host.start("mkdir -p /run/kea /var/run/kea; exec kea-dhcp6 -c /etc/kea/dhcp6.conf")
    server.wait_for_output("DHCP6_STARTED")
    wan_host.write("/etc/radvd.conf", RADVD)
    wan_host.start("mkdir -p /run/radvd; exec radvd --nodaemon --logmethod stderr")
    return server


def wan6_status(router):
    def leased():
        status = router.ubus("network.interface.wan6", "status")
        return status if status.get("up") and status.get("ipv6-prefix") and status.get("ipv6-address") else None

    return wait_for(leased, "a lease on wan6", interval=0.5)


def test_wan6_gets_an_address_a_prefix_servers_and_source_restricted_routes(router, kea, wan_host, lan_host):
    router.run("ifup wan6")
    status = wan6_status(router)

    [address] = [entry["address"] for entry in status["ipv6-address"] if entry["address"].startswith("2001:db8::")]
    assert POOL[0] <= address <= POOL[1]
    [prefix] = status["ipv6-prefix"]
    delegated = ipaddress.ip_network(f"{prefix['address']}/{prefix['mask']}")
    assert delegated.prefixlen == 56 and delegated.subnet_of(DELEGATED)
    assert set(status["dns-server"]) == {"2001:db8::53", "2001:db8::54"}

    defaults = router.run("ip -6 route show default dev eth1").out
    assert f"from {delegated}" in defaults and f"from {address}" in defaults, defaults

    # The configured identifier is the one that the server sees.
    duid = router.run("uci get network.globals.dhcp_default_duid").out.strip()
    assert ":".join(duid[i:i + 2] for i in range(0, len(duid), 2)) in kea.output

    # A host on the LAN, in the part of the prefix that the LAN was given, reaches the provider.
    lan = router.ubus("network.interface.lan", "status")
    assigned = [ipaddress.ip_network(f"{entry['address']}/{entry['mask']}") for entry in lan["ipv6-prefix-assignment"]]
    [lan_prefix] = [prefix for prefix in assigned if prefix.version == 6 and prefix.subnet_of(delegated)]
    wan_host.run(f"ip -6 route replace {delegated} via {address}")
    lan_host.run(f"ip -6 address add {lan_prefix[2]}/{lan_prefix.prefixlen} dev eth0 nodad")
    lan_host.run(f"ip -6 route replace default via {lan_prefix[1]}")
    lan_host.wait_for("ping -6 -c 1 -W 1 2001:db8::1")

    log = [line for line in router.run("rirudar").out.splitlines() if "rudir6u" in line]
    assert not [line for line in log if ".err" in line or "error" in line.lower()], log


def test_ifdown_releases_and_ifup_comes_back_with_the_same_identifier(router, kea):
    router.run("ifdown wan6")
    wait_for(lambda: "DHCP6_RELEASE" in kea.output, "a release")
    router.wait_for("! ip -6 address show eth1 | grep 2001:db8::1")

    router.run("ifup wan6")
    wan6_status(router)
    duid = router.run("uci get network.globals.dhcp_default_duid").out.strip()
    colons = ":".join(duid[i:i + 2] for i in range(0, len(duid), 2))
    assert kea.output.count(colons) >= 2


def test_the_client_state_on_the_bus(router, kea):
    wan6_status(router)
    state = router.ubus("rudir6u.eth1", "get_state")
    assert state["DHCPV6_STATE"] == "BOUND_PROCESSING"
    assert [route for route in state["RA_ROUTES"] if route["length"] == 0][0]["router"].startswith("fe80::")
    statistics = router.ubus("rudir6u.eth1", "get_statistics")
    assert statistics["dhcp_reply"] >= 1 and statistics["dhcp_solicit"] >= 1
