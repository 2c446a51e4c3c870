"""What a stranger on the uplink may send: Reconfigures without the key, broken messages, advertisements from afar.
None of it changes the client, and it goes on counting what it threw away."""

import hashlib
import hmac
import json

import pytest

from tests.support import wait_for
from tests.system.dhcpv6client.test_uplink import KEA

SCAPY = """
import sys
from scapy.all import IPv6, UDP, ICMPv6ND_RA, ICMPv6NDOptPrefixInfo, Raw, send, conf
conf.verb = 0
kind, source, destination, payload = sys.argv[1], sys.argv[2], sys.argv[3], bytes.fromhex(sys.argv[4])
if kind == "dhcpv6":
    send(IPv6(src=source, dst=destination) / UDP(sport=547, dport=546) / Raw(payload), iface="eth0")
else:
    ra = ICMPv6ND_RA(routerlifetime=1800) / ICMPv6NDOptPrefixInfo(prefix=destination, prefixlen=64)
    send(IPv6(src=source, dst="ff02::1", hlim=int(kind)) / ra, iface="eth0")
"""


def option(code, data):
    return code.to_bytes(2, "big") + len(data).to_bytes(2, "big") + data


@pytest.fixture(scope="module")
def bound(router, wan_host):
    quiet = {key: value for key, value in KEA.items() if key != "loggers"}
    wan_host.write("/etc/kea/dhcp6.conf", json.dumps({"Dhcp6": quiet}))
    wan_host.start("mkdir -p /run/kea /var/run/kea; exec kea-dhcp6 -c /etc/kea/dhcp6.conf").wait_for_output(
        "DHCP6_STARTED")
    wan_host.write("/tmp/send.py", SCAPY)
    router.run("ifup wan6")
    wait_for(lambda: router.ubus("network.interface.wan6", "status").get("ipv6-prefix"), "a lease", interval=0.5)
    return router


def addresses(host, device):
    """The device's hardware address and its link-local address."""
    [link] = json.loads(host.run(f"ip -j link show dev {device}").out)
    [addresses] = json.loads(host.run(f"ip -6 -j address show dev {device} scope link").out)
    [local] = [entry["local"] for entry in addresses["addr_info"] if "local" in entry]
    return link["address"], local


def statistics(router):
    return router.ubus("rudir6u.eth1", "get_statistics")


def test_reconfigures_without_the_key_and_broken_messages_are_thrown_away(bound, wan_host):
    router = bound
    server_mac, server = addresses(wan_host, "eth0")
    _, client = addresses(router, "eth1")
    server_id = option(2, bytes.fromhex("00030001" + server_mac.replace(":", "")))
    duid = bytes.fromhex(router.run("uci get network.globals.dhcp_default_duid").out.strip())
    client_id = option(1, duid)

    def reconfigure(key):
        auth = bytes([3, 1, 0]) + bytes(8) + bytes([2]) + bytes(16)
        message = bytes([10, 0, 0, 0]) + server_id + client_id + option(19, bytes([5])) + option(11, auth)
        digest = hmac.new(key, message, hashlib.md5).digest()
        return message[:-16] + digest

    truncated = bytes([7, 1, 2, 3]) + server_id + client_id + option(23, bytes(16))[:-3]
    hostile = [(reconfigure(bytes(16)), client), (reconfigure(bytes(range(16))), client),
               (reconfigure(bytes(16)), "ff02::1"), (truncated, client)]

    pid = router.run("pidof rudir6u").out
    before = statistics(router)
    for message, destination in hostile:
        wan_host.run("python3", "/tmp/send.py", "dhcpv6", server, destination, message.hex())

    def discarded():
        now = statistics(router)
        return now if now["dhcp_discarded_packets"] >= before["dhcp_discarded_packets"] + len(hostile) else None

    after = wait_for(discarded, "the hostile messages discarded")
    assert after["dhcp_renew"] == before["dhcp_renew"] and after["dhcp_reconfigure"] == before["dhcp_reconfigure"]
    assert router.run("pidof rudir6u").out == pid


def test_advertisements_from_afar_are_ignored(bound, wan_host):
    router = bound
    _, link_local = addresses(wan_host, "eth0")

    def announced():
        state = router.ubus("rudir6u.eth1", "get_state")
        return {route["target"] for route in state["RA_ROUTES"]}

    wan_host.run("python3", "/tmp/send.py", "64", link_local, "2001:db8:64::", "")
    wan_host.run("python3", "/tmp/send.py", "255", "2001:db8::1", "2001:db8:65::", "")
    wan_host.run("python3", "/tmp/send.py", "255", link_local, "2001:db8:66::", "")
    # They are taken in order: once the genuine one is in, the two before it have been looked at.
    routes = wait_for(lambda: (found := announced()) and "2001:db8:66::" in found and found)
    assert "2001:db8:64::" not in routes and "2001:db8:65::" not in routes
