"""A prefix from the provider, shared out to three downstream networks by size, hint, weight and class.

The uplink's static protocol hands the prefix over, as a DHCPv6 client would. The router's eth0 leads to the LAN host,
eth1 to the provider, eth2 and eth3 to a host each."""

import json

import pytest

from netmgr.tests.manager import sections, static
from tests.support import wait_for
from tests.system.netmgr.two_routers import LOOPBACK

PROVIDER, UPLINK = "2001:db8::1", "2001:db8::50"
FIRST, SECOND = "2001:db8:100::/56", "2001:db8:200::/56"


def network(prefix):
    uplink = {"ip6addr": f"{UPLINK}/64", "ip6gw": PROVIDER, "ip6prefix": prefix}
    return sections(
        LOOPBACK,
        ("globals globals", {"ula_prefix": "fd00:1::/48"}),
        *(("device", {"name": f"eth{n}", "dadtransmits": 0}) for n in range(4)),
        static("lan", "eth0", "192.168.1.1/24", ip6assign=60, ip6weight=5),
        static("wan", "eth1", "198.51.100.50/24", **uplink),
        static("guest", "eth2", "10.2.0.1/24", ip6assign=64, ip6hint="80"),
        static("iot", "eth3", "10.3.0.1/24", ip6assign=62, ip6class="local"),
    )


def addresses(router, device):
    """The global IPv6 addresses of a device, with their lifetimes."""
    listed = json.loads(router.run(f"ip -j -6 address show dev {device} scope global").out)[0]["addr_info"]
    # The filter leaves an empty entry for each address that it hides.
    return {f"{a['local']}/{a['prefixlen']}": (a["preferred_life_time"], a["valid_life_time"]) for a in listed if a}


def reconfigure(router, prefix):
    router.write("/etc/config/network", network(prefix))
    router.ubus("network", "reload")


@pytest.fixture(scope="module")
def machines(lab, lan_host, wan_host):
    guest, iot = lab.segment(), lab.segment()
    router = lab.router(nics=[lab.lan, lab.wan, guest, iot], files={"/etc/config/network": network(FIRST)})
    # The firewall would keep the two further networks from the provider. A reload on an interface event could still
    # be on its way while it is disabled.
    router.run("/etc/init.d/firewall disable")
    router.wait_for("! pgrep -f '[h]otplug-call' && ubus call network.interface dump && ! pgrep -f '[h]otplug-call'")
    router.run("ve4 flush")
    wan_host.run(f"ip -6 route add {FIRST} via {UPLINK} && ip -6 route add {SECOND} via {UPLINK}")
    lan_host.run("ip address add 2001:db8:100::2/64 dev eth0 nodad && ip route replace default via 2001:db8:100::1")
    guest_host = guest.host("2001:db8:100:80::2/64", gateway="2001:db8:100:80::1")
    return router, guest_host


def test_each_network_gets_its_share(machines, lan_host):
    router, guest_host = machines
    expected = {
        "eth0": {"fd00:1::1/64", "2001:db8:100::1/64"},  # the largest share takes the start
        "eth2": {"fd00:1:0:80::1/64", "2001:db8:100:80::1/64"},  # where its hint asks
        "eth3": {"fd00:1:0:10::1/64"},  # only the local prefix is of its class
    }
    wait_for(lambda: {device: set(addresses(router, device)) for device in expected} == expected, "the shares")
    wan = router.ubus("network.interface", "status", interface="wan")
    assert wan["ipv6-prefix"][0]["assigned"] == {
        "lan": {"address": "2001:db8:100::", "mask": 60},
        "guest": {"address": "2001:db8:100:80::", "mask": 64},
    }

    for host in lan_host, guest_host:
        host.wait_for(f"ping -c 1 -W 2 {PROVIDER}")


def test_space_without_a_network_is_unreachable(machines, wan_host):
    router, _ = machines
    assert "unreachable 2001:db8:100::/56 " in router.run("ip -6 route show type unreachable").out
    unassigned = wan_host.run("ping -c 1 -W 2 2001:db8:100:40::1", check=False)
    assert unassigned.returncode != 0 and "Destination unreachable" in unassigned.out


def test_a_new_prefix_replaces_the_old_one_which_fades(machines, lan_host):
    router, _ = machines
    reconfigure(router, SECOND)
    router.wait_for("ip -6 address show dev eth0", "2001:db8:200::1/64")

    preferred, valid = addresses(router, "eth0")["2001:db8:100::1/64"]
    assert preferred == 0 and 0 < valid <= 7200
    assert "2001:db8:100::/56" not in router.run("ip -6 route show type unreachable").out

    lan_host.run("ip address add 2001:db8:200::2/64 dev eth0 nodad")
    lan_host.wait_for(f"ping -c 1 -W 2 -I 2001:db8:200::2 {PROVIDER}")


def test_a_share_keeps_the_smaller_ipv6_mtu_of_the_uplink_when_its_cable_comes(machines):
    """The kernel sets the IPv6 MTU to the link's at the first carrier after a device goes up, and the uplink's when
    its link MTU changes: the share follows that too."""
    router, _ = machines
    router.run("ip link set eth1 mtu 1400")
    router.set_link("eth0", False)
    router.wait_for("cat /sys/class/net/eth0/carrier", "0")
    router.run("ifup lan")  # down and up again, without the cable
    router.wait_for("cat /proc/sys/net/ipv6/conf/eth0/mtu", "1400")

    router.set_link("eth0", True)
    wait_for(lambda: router.ubus("network.device", "status", name="eth0")["carrier"], "the LAN's carrier")
    router.wait_for("cat /proc/sys/net/ipv6/conf/eth0/mtu", "1400")

    router.run("ip link set eth1 mtu 1350")
    router.wait_for("cat /proc/sys/net/ipv6/conf/eth0/mtu", "1350")
