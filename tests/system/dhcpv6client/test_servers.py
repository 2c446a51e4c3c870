"""Choosing between servers by preference and by what they offer, the server's unicast address, and a server that
gives information only."""

import ipaddress
import json

import pytest

from tests.support import wait_for

FIRST, SECOND = "2001:db8::100/120", "2001:db8::200/120"
RENEW = 5


def kea(host, pool, *, preference=None, prefixes=False, unicast=None):
    interface = f"eth0/{unicast}" if unicast else "eth0"
    subnet = {"id": 1, "subnet": "2001:db8::/64", "interface": "eth0", "pools": [{"pool": pool}], "option-data": []}
    if prefixes:
        subnet["pd-pools"] = [{"prefix": "2001:db8:8000::", "prefix-len": 48, "delegated-len": 56}]
    if preference is not None:
        subnet["option-data"].append({"name": "preference", "data": str(preference), "always-send": True})
    if unicast:
        subnet["option-data"].append({"name": "unicast", "data": unicast, "always-send": True})
    config = {
        "interfaces-config": {"interfaces": [interface]},
        "lease-database": {"type": "memfile", "persist": False},
        "server-id": {"type": "LL", "persist": False},
        "renew-timer": 5,
        "rebind-timer": 100,
        "subnet6": [subnet],
    }
    host.write("/etc/kea/dhcp6.conf", json.dumps({"Dhcp6": config}))
    server = host.start("mkdir -p /run/kea /var/run/kea; exec kea-dhcp6 -c /etc/kea/dhcp6.conf")
    server.wait_for_output("DHCP6_STARTED")
    return server


def configure(router, *changes):
    commands = [f"set network.wan6.{change}" if "=" in change else f"delete network.wan6.{change}" for change in changes]
    router.run("uci batch && uci commit network && ifup wan6", input="\n".join(commands) + "\n")


def leased_address(router):
    def found():
        status = router.ubus("network.interface.wan6", "status")
        return status.get("up") and [entry["address"] for entry in status.get("ipv6-address", [])]

    [address] = wait_for(found, "an address on wan6", interval=0.5)
    return ipaddress.ip_address(address)


@pytest.fixture(scope="module")
def two_servers(lab, wan_host):
    other = lab.wan.host("198.51.100.2/24", "2001:db8::2/64")
    servers = [kea(wan_host, FIRST, preference=10, prefixes=True), kea(other, SECOND, preference=255)]
    yield servers
    for server in servers:
        server.stop()


@pytest.mark.parametrize("changes, pool", [
    # Wanting a prefix, the client takes the server that has one over the one that prefers itself.
    ((), FIRST),
    # Without a prefix to want, preference 255 wins at once.
    (("reqprefix=no",), SECOND),
])
def test_the_best_offer_wins(router, two_servers, changes, pool):
    configure(router, "reqprefix", *changes)
    assert leased_address(router) in ipaddress.ip_network(pool)


def test_renewals_go_to_the_servers_unicast_address_unless_told_otherwise(router, lab, two_servers, wan_host):
    for server in two_servers:
        server.stop()
    server = kea(wan_host, FIRST, unicast="2001:db8::1")
    try:
        with lab.wan.capture("udp port 547") as capture:
            configure(router, "reqprefix=no", "noserverunicast")
            leased_address(router)
            capture.wait_for(f"dhcpv6.msgtype == {RENEW} && ipv6.dst == 2001:db8::1", timeout=60)

            configure(router, "reqprefix=no", "noserverunicast=1")
            leased_address(router)
            count = len(capture.fields("ipv6.dst == 2001:db8::1"))
            capture.wait_for(f"dhcpv6.msgtype == {RENEW} && ipv6.dst == ff02::1:2", timeout=60)
            assert len(capture.fields("ipv6.dst == 2001:db8::1")) == count
    finally:
        server.stop()


def test_a_stateless_server_gives_name_servers(router, wan_host):
    server = wan_host.start("exec dnsmasq -d -p 0 --leasefile-ro --dhcp-range=2001:db8::,static "
                            "--dhcp-option=option6:dns-server,[2001:db8::53]")
    try:
        configure(router, "reqaddress=none", "reqprefix=no", "noserverunicast")
        status = wait_for(lambda: (found := router.ubus("network.interface.wan6", "status")).get("dns-server") and found,
                          "name servers", interval=0.5)
        assert status["dns-server"] == ["2001:db8::53"]
        assert router.ubus("rudir6u.eth1", "get_state")["DHCPV6_STATE"] == "BOUND_PROCESSING"
    finally:
        server.stop()
