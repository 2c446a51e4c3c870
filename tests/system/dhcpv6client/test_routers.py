"""radvd alone: addresses from advertised prefixes with each kind of interface identifier, routes with their
preferences, name servers, extending a lone /64, and a new start after the cable was pulled."""

import ipaddress
import json

import pytest

from tests.support import wait_for

RADVD = """interface eth0 {
    AdvSendAdvert on;
    MinRtrAdvInterval 3;
    MaxRtrAdvInterval 6;
    AdvDefaultLifetime 1800;
    prefix 2001:db8:5::/64 { };
    route 2001:db8:77::/48 { AdvRoutePreference high; };
    route 2001:db8:78::/48 { AdvRoutePreference low; };
    RDNSS 2001:db8::53 { AdvRDNSSLifetime 3600; };
    DNSSL isp.example { };
};
"""

PREFIX = ipaddress.ip_network("2001:db8:5::/64")


@pytest.fixture(scope="module")
def radvd(wan_host):
    wan_host.write("/etc/radvd.conf", RADVD)
    return wan_host.start("mkdir -p /run/radvd; exec radvd --nodaemon --logmethod stderr")


def configure(router, *changes):
    commands = [f"set network.wan6.{change}" if "=" in change else f"delete network.wan6.{change}" for change in changes]
    router.run("uci batch && uci commit network && ifup wan6", input="\n".join(commands) + "\n")


def slaac_address(router):
    def found():
        status = router.ubus("network.interface.wan6", "status")
        addresses = [ipaddress.ip_address(entry["address"]) for entry in status.get("ipv6-address", [])]
        return [address for address in addresses if address in PREFIX] if status.get("up") else None

    [address] = wait_for(found, "an address from the advertised prefix", interval=0.5)
    return address


def test_routes_servers_and_an_address_from_the_advertisement(router, radvd):
    configure(router, "reqprefix=no")
    address = slaac_address(router)
    [link] = json.loads(router.run("ip -6 -j address show dev eth1 scope link").out)
    host_part = (1 << 64) - 1
    link_local = [int(ipaddress.ip_address(entry["local"])) & host_part for entry in link["addr_info"] if "local" in entry]
    assert int(address) & host_part in link_local

    routes = router.run("ip -6 route show dev eth1").out.splitlines()

    def route(target):
        [line] = [line for line in routes if line.startswith(target)]
        return line

    # Each route through a router is only for packets from the address's network.
    assert f"from {PREFIX} via fe80::" in route("2001:db8:77::/48") and "metric 384" in route("2001:db8:77::/48")
    assert "metric 640" in route("2001:db8:78::/48")
    assert f"from {PREFIX} via fe80::" in route("default")
    status = router.ubus("network.interface.wan6", "status")
    assert status["dns-server"] == ["2001:db8::53"]
    assert status["dns-search"] == ["isp.example"]


@pytest.mark.parametrize("identifier, expected", [
    ("::1:2:3:4", lambda router: ipaddress.ip_address("2001:db8:5::1:2:3:4")),
    ("eui64", lambda router: eui64(router.macs[1])),
])
def test_each_kind_of_interface_identifier(router, radvd, identifier, expected):
    configure(router, "reqprefix=no", f"ip6ifaceid={identifier}")
    wait_for(lambda: slaac_address(router) == expected(router), f"the address for {identifier}", interval=0.5)


def test_a_random_identifier_is_neither_of_those(router, radvd):
    configure(router, "reqprefix=no", "ip6ifaceid=random")
    address = slaac_address(router)
    assert address not in (ipaddress.ip_address("2001:db8:5::1:2:3:4"), eui64(router.macs[1]))


def test_a_lone_64_is_extended_to_the_lan(router, radvd):
    configure(router, "reqprefix=no", "ip6ifaceid", "extendprefix=1")
    address = slaac_address(router)
    status = wait_for(lambda: (found := router.ubus("network.interface.wan6", "status")).get("ipv6-prefix") and found)
    assert [entry["mask"] for entry in status["ipv6-prefix"]] == [64]
    assert ipaddress.ip_address(status["ipv6-prefix"][0]["address"]) in PREFIX
    routes = router.run("ip -6 route show dev eth1").out.splitlines()
    assert not [line for line in routes if line.startswith(str(PREFIX))], routes
    assert address


def test_a_pulled_cable_starts_the_exchange_and_the_solicitations_anew(router, lab, radvd):
    configure(router, "extendprefix")
    slaac_address(router)
    with lab.wan.capture("icmp6 or udp port 547") as capture:
        # Without a server the client solicits on, and the elapsed time grows.
        [[before]] = capture.wait_for("dhcpv6.msgtype == 1 && dhcpv6.elapsed_time > 3000", "frame.number")
        router.set_link("eth1", False)
        router.wait_for("ip link show eth1", "NO-CARRIER")
        router.set_link("eth1", True)
        after = f"frame.number > {before}"
        solicitations = capture.wait_for(f"{after} && icmpv6.type == 133", "icmpv6.opt.type")
        assert solicitations[0] == ["1"]  # the first carries the link-layer address
        capture.wait_for(f"{after} && dhcpv6.msgtype == 1 && dhcpv6.elapsed_time < 3000")
    slaac_address(router)


def eui64(mac):
    octets = [int(part, 16) for part in mac.split(":")]
    octets[0] ^= 2
    host = octets[:3] + [0xFF, 0xFE] + octets[3:]
    return PREFIX.network_address + int.from_bytes(bytes(host), "big")
