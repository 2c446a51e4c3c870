"""A PPPoE uplink against Debian's access concentrator, which runs in a second guest."""

import pytest
from netstate import RESOLVER_FILE, pids, reconfigure, record_events, routes, status, wait_for_status

from tests.support import wait_for

SERVER, CLIENT, NAME_SERVER = "10.64.0.1", "10.64.0.50", "10.64.0.53"
PASSWORD = 'open \\ "sesame"'
SERVER_OPTIONS = f"require-chap\nname isp\n+ipv6\nms-dns {NAME_SERVER}\nlogfile /tmp/pppd.log\n"


class Concentrator:
    def __init__(self, machine):
        self.machine = machine
        machine.wait_for_boot()
        machine.run("for name in network firewall dnsmasq dorozo; do /etc/init.d/$name stop; done; true")
        machine.run("ip link set eth0 nomaster up")
        machine.write("/etc/ppp/pppoe-server-options", SERVER_OPTIONS)
        machine.write("/etc/ppp/chap-secrets", 'customer isp "open \\\\ \\"sesame\\"" *\n', mode=0o600)
        self.start()

    def start(self):
        # One address only, which a session that is still winding down must not hold on to.
        self.machine.write("/tmp/pool", f"{CLIENT}\n" * 8)
        plugin = "/usr/lib/pppd/*/pppoe.so"
        self.server = self.machine.start(f"exec pppoe-server -F -k -g {plugin} -I eth0 -L {SERVER} -p /tmp/pool")

    def kill(self):
        self.machine.run("kill", "-KILL", self.server.pid, *pids(self.machine, "pppd"))


@pytest.fixture(scope="module")
def machines(lab):
    booting = lab.router(nics=[lab.wan], wait=False)
    return lab.router(), Concentrator(booting)


@pytest.fixture
def router(machines):
    return machines[0]


@pytest.fixture
def isp(machines):
    return machines[1]


def dial(router, **options):
    """Starts the uplink afresh with these options."""
    options = {"device": "eth1", "proto": "pppoe", "username": "customer", "password": PASSWORD} | options
    router.run("ifdown wan")
    wait_for(lambda: not pids(router, "pppd"), "the end of the last session")
    settings = (f"set network.wan.{name}='{value}'" for name, value in options.items())
    reconfigure(router, "delete network.wan6", "delete network.wan", "set network.wan=interface", *settings)
    router.ubus("network.interface.wan", "up")


def test_the_link_brings_route_name_server_and_ipv6(router, isp):
    dial(router)
    router.wait_for("ip route show default", f"default via {SERVER} dev pppoe-wan")
    wan = wait_for_status(router, "wan", up=True, l3_device="pppoe-wan", device="eth1")
    assert wan["ipv4-address"] == [{"address": CLIENT, "mask": 32, "ptpaddress": SERVER}]
    assert f"nameserver {NAME_SERVER}\n" in router.read(RESOLVER_FILE)
    router.wait_for(f"ping -c 1 -W 2 {SERVER}")

    wait_for_status(router, "wan_6", dynamic=True, device="pppoe-wan")
    router.ubus("network", "reload")
    assert status(router, "wan_6")["dynamic"]

    # A handler script has its configuration for an argument, for the moment that it runs.
    assert pids(router, "pppd")
    wait_for(lambda: "sesame" not in router.run("cat /proc/[0-9]*/cmdline", check=False).out, "no password in sight")


def test_a_dead_server_leads_to_a_redial(router, isp):
    dial(router, keepalive="3 2")
    wait_for_status(router, "wan_6", dynamic=True)
    events = record_events(router, "wan")

    isp.kill()
    wait_for(lambda: "ifdown" in events())
    router.wait_for("! ubus list network.interface.wan_6")
    assert routes(router, "default") == {}

    isp.start()
    router.wait_for(f"ping -c 1 -W 2 {SERVER}")
    wait_for_status(router, "wan_6", dynamic=True)


def test_refused_credentials_end_the_attempts(router, isp):
    dial(router, password="wrong", authfail=1)
    wan = wait_for_status(router, "wan", autostart=False)
    assert wan["errors"] == [{"subsystem": "pppoe", "code": "AUTH_TOPEER_FAILED"}]
    router.wait_for("rirudar | grep zuvidi | grep \"Interface 'wan'\" | tail -n 3", "is now down")
    assert not status(router, "wan")["pending"] and not pids(router, "pppd")


def test_a_link_on_demand_dials_on_the_first_packet(router, isp, lab):
    router.run("for name in sysntpd dnsmasq; do /etc/init.d/$name stop; done")  # they would send that packet
    router.run("ifdown wan")
    with lab.wan.capture("pppoed") as capture:
        dial(router, demand=600, ipv6=0)
        router.wait_for("ip route show default", "dev pppoe-wan")
        assert capture.fields("pppoe.code == 0x09") == []

        for _ in range(2):
            router.wait_for(f"ping -c 1 -W 3 {SERVER} && ifstatus wan", '"up": true')
            router.run("kill", "-HUP", *pids(router, "pppd"))  # hangs up, and waits for the next packet
            wait_for_status(router, "wan", up=False)
        assert len(capture.fields("pppoe.code == 0x09")) >= 2
