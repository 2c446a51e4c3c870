"""The daemons' rings in the booted image, with a stand-in for the collector."""

import json

import pytest

from tests.support import wait_for


class Collector:
    def __init__(self, router, command):
        self.router = router
        self.process = router.start(command)
        router.wait_for("ubus list udebug")

    def configure(self, service, **settings):
        self.router.ubus("udebug", "set", **{service: settings})

    def wait_for_size(self, ring, size):
        """A ring that is off has the size None."""
        wait_for(lambda: (self.router.ubus("udebug", "rings") or {}).get(ring, [0, None])[1] == size, f"{ring}: {size}")

    def export(self, ring):
        request = json.dumps({"name": ring, "path": "/tmp/ring.pcapng"})
        return self.router.run(f"ubus call udebug export '{request}' && cat /tmp/ring.pcapng", text=False).stdout


@pytest.fixture
def collector(router):
    started = Collector(router, "ring-collector")
    yield started
    started.process.stop()


def test_the_service_managers_log_ring_is_switched_resized_and_read(router, collector, run):
    collector.wait_for_size("varoz_log", 65536)
    collector.configure("varoz", enabled="0")
    collector.wait_for_size("varoz_log", None)
    collector.configure("varoz", enabled="1", varoz_log_size="8192")
    collector.wait_for_size("varoz_log", 8192)

    router.ubus("service", "set", name="traced", instances={"one": {"command": ["/bin/true"]}})
    wait_for(lambda: b"traced" in collector.export("varoz_log"), "a debug message about the service")
    assert run("tshark -r - -T fields -e frame.interface_name", input=collector.export("varoz_log")).out.startswith("varoz_log")


def test_a_stuck_collector_does_not_stop_the_service_manager(router):
    stuck = Collector(router, "ring-collector --stuck")
    router.wait_for("ss -xp | grep -F udebug.sock")
    for size in 4096, 8192, 16384:
        stuck.configure("varoz", enabled="1", varoz_log_size=str(size))
        assert "uptime" in router.ubus("system", "info")
    stuck.process.stop()


def test_the_network_managers_netlink_ring_shows_an_ifup(router, collector, run):
    collector.configure("zuvidi", enabled="1")
    collector.wait_for_size("zuvidi_nl", 65536)
    collector.configure("zuvidi", enabled="1", zuvidi_nl_size="131072")
    collector.wait_for_size("zuvidi_nl", 131072)

    router.run("ifup lan")
    new_addresses = "tshark -r - -Y 'netlink-route.nltype == 20' -T fields -e netlink-route.ifa_address.ipv4"
    wait_for(lambda: "192.168.1.1" in run(new_addresses, input=collector.export("zuvidi_nl")).out, "RTM_NEWADDR", interval=1)
    assert "link-type NETLINK" in run("tcpdump -Z root -r -", input=collector.export("zuvidi_nl")).stderr

    collector.configure("zuvidi", enabled="1", zuvidi_nl="0")
    collector.wait_for_size("zuvidi_nl", None)
