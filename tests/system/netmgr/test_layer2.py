"""Bridges with VLANs, stacked VLANs, bonds and VRFs, against a peer that iproute2 sets up.

The router's eth0 leads to a Debian host; its eth1, eth2 and eth3 lead to the peer's eth0, eth1 and eth2."""

import json

import pytest

from netmgr.tests.manager import static
from tests.system.netmgr.two_routers import boot_pair, configure, link, reaches, subset


@pytest.fixture(scope="module")
def machines(lab):
    cables = [lab.wan, lab.segment(), lab.segment()]
    return boot_pair(lab, [lab.lan, *cables], cables)


@pytest.fixture
def router(machines):
    yield machines[0]
    configure(machines[0])


@pytest.fixture
def peer(machines):
    yield machines[1]
    machines[1].run("ip link del group 7; for n in 0 1 2; do ip link set eth$n down; ip address flush eth$n; done")


def device(name, **options):
    return "device", {"name": name} | options


def bridge_vlan(number, *ports, **options):
    return "bridge-vlan", {"device": "br0", "vlan": number, "ports": list(ports)} | options


def add_vlan(peer, base, number, address=None, protocol="802.1q"):
    name = f"{base}.{number}"
    peer.run(f"ip link set {base} up && ip link add link {base} name {name} group 7 up type vlan proto {protocol} id {number}")
    if address:
        peer.run(f"ip address add {address} dev {name}")


def vlans(router, port):
    """Like "10u*": the id, then u for untagged and * for the primary VLAN."""
    listed = json.loads(router.run(f"bridge -j vlan show dev {port}").out)
    marks = {"Egress Untagged": "u", "PVID": "*"}
    entries = listed[0]["vlans"] if listed else []
    return [f"{e['vlan']}" + "".join(mark for flag, mark in marks.items() if flag in e.get("flags", [])) for e in entries]


def test_a_filtering_bridge_passes_its_vlans_and_drops_the_others(lab, router, peer):
    host = lab.lan.host("10.10.0.3/24")
    for number in 10, 20, 30:
        add_vlan(peer, "eth0", number, f"10.{number}.0.2/24")
    peer.run("ip address add 10.1.0.2/24 dev eth0")
    base = (
        device("br0", type="bridge", ports=["eth0", "eth1"], multicast_router=2),
        bridge_vlan(10, "eth0:u*", "eth1:t", local=0),
        bridge_vlan(20, "eth1:t", alias="guest"),
        static("guest", "br0.guest", "10.20.0.1/24"),
    )
    configure(router, *base)
    before = link(router, "br0")
    assert subset(before["linkinfo"]["info_data"], ["vlan_filtering", "mcast_router"]) == {"vlan_filtering": 1, "mcast_router": 2}
    assert [vlans(router, port) for port in ("br0", "eth0", "eth1")] == [["20"], ["10u*"], ["10", "20"]]

    # Frames keep their order, so when the last has arrived the others would have.
    with host.capture() as capture:
        reaches(peer, "10.20.0.1")
        peer.run("ping -c1 -W1 10.30.0.3; ping -c1 -W1 10.1.0.3", check=False)
        reaches(peer, "10.10.0.3")
        capture.wait_for("icmp && ip.src == 10.10.0.2")
        assert {source for source, in capture.fields("arp", "arp.src.proto_ipv4")} <= {"10.10.0.2", "10.10.0.3"}
        assert capture.fields("vlan") == []

    configure(router, *base, bridge_vlan(30, "eth1:t"), static("extra", "br0.30", "10.30.0.1/24"))
    reaches(peer, "10.30.0.1")
    assert link(router, "br0")["ifindex"] == before["ifindex"]


def test_ports_get_vlans_at_run_time_and_by_authorisation(router):
    configure(
        router,
        device("br0", type="bridge", ports=["eth0"]),
        device("eth0", auth=1, auth_vlan=["99:u"], vlan=["40-41"]),
        bridge_vlan(10, "eth0:t"),
        ("interface lan", {"device": "br0"}),
    )
    router.ubus("network.interface.lan", "add_device", name="eth1", vlan=["10:u", "20-22"], **{"link-ext": False})
    assert vlans(router, "eth1") == ["10u*", "20", "21", "22"]
    assert router.ubus("network.device", "status", name="br0")["bridge-vlans"] == [
        {"id": 10, "local": True, "ports": ["eth0:t", "eth1:*"]}
    ]

    router.wait_for("devstatus eth0", '"carrier": true')
    assert vlans(router, "eth0") == ["99u*"]
    router.ubus("network.device", "set_state", name="eth0", auth_status=True, auth_vlans=["50:u"])
    assert vlans(router, "eth0") == ["10", "40", "41", "50u*", "99u"]
    router.ubus("network.device", "set_state", name="eth0", auth_status=False)
    assert vlans(router, "eth0") == ["99u*"]


def test_stacked_vlans_carry_both_tags_and_their_priority(lab, router, peer):
    add_vlan(peer, "eth0", 100, protocol="802.1ad")
    add_vlan(peer, "eth0.100", 7, "10.7.0.2/24")
    configure(
        router,
        device("outer", type="8021ad", ifname="eth1", vid=100, egress_qos_mapping=["0:5"], ingress_qos_mapping=["3:4"]),
        static("inner", "outer.7", "10.7.0.1/24"),
    )
    with lab.wan.capture() as capture:
        reaches(router, "10.7.0.2")
        fields = "eth.type", "ieee8021ad.id", "ieee8021ad.priority", "vlan.id"
        assert capture.wait_for("icmp.type == 8", *fields)[0] == ["0x88a8", "100", "5", "7"]

    expected = {"parent": "eth1", "vid": 100, "ingress_qos_mapping": [{"from": 3, "to": 4}], "devtype": "vlan"}
    assert subset(router.ubus("network.device", "status", name="outer"), expected) == expected


def test_a_bond_negotiates_and_survives_a_lost_link(router, peer):
    # The protocol needs a speed, which these cards have only when they are told one.
    peer.run(
        "ip link add bond0 group 7 type bond mode 802.3ad lacp_rate fast miimon 100 &&"
        "for n in 1 2; do ethtool -s eth$n speed 1000 duplex full && ip link set eth$n master bond0; done &&"
        "ip address add 10.8.0.2/24 dev bond0 && ip link set bond0 up"
    )
    configure(
        router,
        device("bond0", type="bonding", ports=["eth2", "eth3"], policy="802.3ad", lacp_rate="fast", xmit_hash_policy="layer3+4"),
        *(device(port, speed=1000, duplex=1) for port in ("eth2", "eth3")),
        static("trunk", "bond0", "10.8.0.1/24"),
    )
    router.wait_for("test $(cat /sys/class/net/bond0/bonding/ad_num_ports) = 2")
    reaches(router, "10.8.0.2")
    bond = link(router, "bond0")["linkinfo"]["info_data"]
    assert (bond["xmit_hash_policy"], bond["ad_info"]["partner_mac"]) == ("layer3+4", link(peer, "bond0")["address"])

    for lost in "eth2", "eth3":
        router.set_link(lost, False)
        router.wait_for(f"cat /sys/class/net/{lost}/bonding_slave/mii_status", "down")
        reaches(router, "10.8.0.2")
        router.set_link(lost, True)
    assert router.ubus("network.interface.trunk", "status")["up"]

    configure(router)
    assert router.read("/sys/class/net/bonding_masters") == ""
    assert "Speed: Unknown" in router.run("ethtool eth2").out


def test_vrf_traffic_stays_in_its_table_also_after_a_restart(router, peer):
    peer.run("ip link set eth0 up && ip address add 10.9.0.2/24 dev eth0 && ip address add 172.16.0.1/32 dev eth0")
    configure(
        router,
        device("blue", type="vrf", ports=["eth1"]),
        static("a_port", "eth1", "10.9.0.1/24"),
        ("interface blue", {"device": "blue"}),
        ("route", {"interface": "a_port", "target": "172.16.0.0/16", "gateway": "10.9.0.2", "table": 10}),
    )
    for restart in False, True:
        if restart:
            router.run("/etc/init.d/network restart")
        reaches(router, "-I blue 172.16.0.1")
        reaches(peer, "10.9.0.1")
        assert "10.9.0.0/24" in router.run("ip route show table 10").out
        assert "Network is unreachable" in router.run("ip route get 10.9.0.2", check=False).stderr
    assert router.ubus("network.device", "status", name="blue")["vrf-members"] == ["eth1"]
