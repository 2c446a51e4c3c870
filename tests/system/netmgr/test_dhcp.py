"""The default uplink against Kea: the lease, its renewal and release, and a pulled cable."""

import json

import pytest
from netstate import RESOLVER_FILE, record_events, routes, status, wait_for_status

from tests.support import wait_for

SERVER, LEASED, SIDE_ROUTER = "198.51.100.1", "198.51.100.50", "198.51.100.9"
REQUEST, RELEASE = 3, 7

KEA = {
    "interfaces-config": {"interfaces": ["eth0"]},
    "lease-database": {"type": "memfile", "persist": False},
    "valid-lifetime": 60,
    "subnet4": [
        {
            "id": 1,
            "subnet": "198.51.100.0/24",
            "pools": [{"pool": f"{LEASED} - {LEASED}"}],
            "option-data": [
                {"name": "routers", "data": SERVER},
                {"name": "domain-name-servers", "data": "198.51.100.53, 198.51.100.54"},
                {"name": "domain-name", "data": "isp.example"},
                {"name": "classless-static-route", "data": f"203.0.113.0/25 - {SIDE_ROUTER}"},
            ],
        }
    ],
}


@pytest.fixture(scope="module")
def capture(lab, wan_host):
    with lab.wan.capture("udp port 67") as packets:
        wan_host.write("/etc/kea/lab.conf", json.dumps({"Dhcp4": KEA}))
        wan_host.start("mkdir -p /run/kea /var/run/kea; exec kea-dhcp4 -c /etc/kea/lab.conf").wait_for_output("STARTED")
        yield packets


@pytest.fixture
def wan(capture, router):
    router.ubus("network.interface.wan", "up")
    return wait_for_status(router, "wan", up=True)


def test_kernel_resolver_and_status_agree_with_the_lease(router, wan):
    assert f"inet {LEASED}/24 brd 198.51.100.255 " in router.run("ip address show eth1").out
    assert routes(router, "dev eth1") == {"default": SERVER, "198.51.100.0/24": None, "203.0.113.0/25": SIDE_ROUTER}
    assert router.read(RESOLVER_FILE).splitlines() == [
        "# Interface wan",
        "nameserver 198.51.100.53",
        "nameserver 198.51.100.54",
        "search isp.example",
    ]

    assert wan["ipv4-address"] == [{"address": LEASED, "mask": 24}]
    assert wan["route"] == [
        {"target": "0.0.0.0", "mask": 0, "nexthop": SERVER, "source": f"{LEASED}/32"},
        {"target": "203.0.113.0", "mask": 25, "nexthop": SIDE_ROUTER, "source": f"{LEASED}/32"},
    ]
    assert (wan["dns-server"], wan["dns-search"]) == (["198.51.100.53", "198.51.100.54"], ["isp.example"])
    assert (wan["data"]["leasetime"], wan["data"]["dhcpserver"]) == (60, SERVER)


def test_the_client_names_itself(router, capture, wan):
    duid = router.run("uci get network.globals.dhcp_default_duid").out
    name, iaid, payload = capture.wait_for(
        f"dhcp.option.dhcp == {REQUEST}", "dhcp.option.hostname", "dhcp.client_id.iaid", "udp.payload"
    )[0]
    assert name == router.read("/proc/sys/kernel/hostname").strip()
    assert int(iaid, 16) == int(router.read("/sys/class/net/eth1/ifindex"))
    assert f"ff{iaid}{duid}" in payload


def test_a_lan_host_reaches_the_outside(wan, lan_host, wan_host):
    wan_host.run(f"ip address add 192.0.2.1/32 dev lo && ip route add 192.168.1.0/24 via {LEASED}")
    lan_host.wait_for("ping -c 1 -W 2 192.0.2.1")


def test_renewal_is_unicast_and_ifdown_releases(router, capture, wan):
    def sent(kind):
        unicast = f"ip.src == {LEASED} && ip.dst == {SERVER}"
        return capture.fields(f"dhcp.option.dhcp == {kind} && {unicast}", "frame.time_epoch")

    # The user's hooks see every event of the client.
    router.write("/etc/udhcpc.user.d/record", 'echo "$1" >>/tmp/udhcpc.events\n')
    router.write("/tmp/udhcpc.events", "")

    def answered(after):
        return len(router.read("/tmp/udhcpc.events").split()) > after

    # By itself, the client renews 30 s after the last time. Right after that, it is asked to: asked again before the
    # server has answered, it would start anew.
    wait_for(lambda: answered(0), "a renewal of the client's own", interval=1)
    router.ubus("network.interface.wan", "renew")
    wait_for(lambda: answered(1), "the answer to the renewal")

    def ahead_of_time():
        times = [float(time) for (time,) in sent(REQUEST)]
        return any(later - earlier < 25 for earlier, later in zip(times, times[1:]))

    wait_for(ahead_of_time, "a unicast request ahead of time")

    assert sent(RELEASE) == []
    router.run("ifdown wan")
    wait_for(lambda: sent(RELEASE), "the release")
    wait_for(lambda: LEASED not in router.run("ip -4 address; ip route").out + router.read(RESOLVER_FILE))
    wait_for(lambda: router.read(RESOLVER_FILE) == "")
    assert not status(router, "wan")["autostart"]


def test_a_pulled_cable_gives_one_ifdown_and_then_ifup(router, wan):
    events = record_events(router, "wan")
    router.ubus("network.interface.wan", "set_data", marker=1)  # flushes earlier events out of the queue
    wait_for(events)
    earlier = len(events())

    router.set_link("eth1", False)
    wait_for(lambda: "ifdown" in events()[earlier:])
    router.wait_for("! ip -4 address show eth1 | grep inet")
    router.set_link("eth1", True)
    wait_for(lambda: "ifup" in events()[earlier:])
    assert events()[earlier:] == ["ifdown", "ifup"]
    assert routes(router, "dev eth1")["default"] == SERVER
