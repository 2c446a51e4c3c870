"""A server that hands out a reconfigure key: only a Reconfigure signed with that key, sent to the client itself, makes
it renew. Kea and dnsmasq deliver no key, so a small server of the scenario's own plays that part."""

import hashlib
import hmac
import json

import pytest

from tests.support import wait_for
from tests.system.dhcpv6client.test_hostile import SCAPY, addresses, option, statistics

KEY = bytes(range(0x40, 0x50))
ADDRESS = "2001:db8::300"

# Answers Solicit, Request and Renew for one address; the Reply to a Request carries the key.
SERVER = """
import json, socket, struct, sys
key, address = bytes.fromhex(sys.argv[1]), socket.inet_pton(socket.AF_INET6, sys.argv[2])
server_id = bytes.fromhex(sys.argv[3])

def option(code, data):
    return struct.pack("!HH", code, len(data)) + data

def options(data):
    found = {}
    while len(data) >= 4:
        code, size = struct.unpack("!HH", data[:4])
        found.setdefault(code, data[4:4 + size])
        data = data[4 + size:]
    return found

sock = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
sock.bind(("::", 547))
group = socket.inet_pton(socket.AF_INET6, "ff02::1:2") + struct.pack("@I", socket.if_nametoindex("eth0"))
sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP, group)
print("listening", flush=True)
while True:
    message, peer = sock.recvfrom(2048)
    kind, xid, received = message[0], message[1:4], options(message[4:])
    if kind not in (1, 3, 5) or 1 not in received:
        continue
    iaid = received.get(3, bytes(4))[:4]
    ia = option(3, iaid + struct.pack("!II", 1000, 2000) + option(5, address + struct.pack("!II", 3000, 4000)))
    answer = option(1, received[1]) + option(2, server_id) + ia
    if kind == 1:
        answer += option(7, bytes([255])) + option(20, b"")
    if kind == 3:
        answer += option(11, bytes([3, 1, 0]) + struct.pack("!Q", 1) + bytes([1]) + key)
    sock.sendto(bytes([2 if kind == 1 else 7]) + xid + answer, peer)
    with open("/tmp/client.json", "w") as out:
        json.dump({"client_id": received[1].hex()}, out)
    print("answered", kind, flush=True)
"""


@pytest.fixture(scope="module")
def bound(router, wan_host):
    server_mac, server = addresses(wan_host, "eth0")
    server_duid = bytes.fromhex("00030001" + server_mac.replace(":", ""))
    wan_host.write("/tmp/server.py", SERVER)
    wan_host.write("/tmp/send.py", SCAPY)
    process = wan_host.start("python3", "/tmp/server.py", KEY.hex(), ADDRESS, server_duid.hex())
    process.wait_for_output("listening")
    router.run("uci set network.wan6.reqprefix=no && uci commit network && ifup wan6")

    def leased():
        status = router.ubus("network.interface.wan6", "status")
        return status.get("up") and [entry["address"] for entry in status.get("ipv6-address", [])]

    assert wait_for(leased, "the address from the scripted server", interval=0.5) == [ADDRESS]
    process.wait_for_output("answered 3")
    client_id = bytes.fromhex(json.loads(wan_host.read("/tmp/client.json"))["client_id"])
    yield router, process, server, option(2, server_duid), option(1, client_id)
    process.stop()


def reconfigure(server_id, client_id, key):
    auth = bytes([3, 1, 0]) + bytes(8) + bytes([2]) + bytes(16)
    message = bytes([10, 0, 0, 0]) + server_id + client_id + option(19, bytes([5])) + option(11, auth)
    return message[:-16] + hmac.new(key, message, hashlib.md5).digest()


def test_only_the_delivered_key_sent_to_the_client_itself_makes_it_renew(bound, wan_host):
    router, server, source, server_id, client_id = bound
    _, client = addresses(router, "eth1")
    before = statistics(router)
    refused = [(reconfigure(server_id, client_id, bytes(16)), client),
               (reconfigure(server_id, client_id, KEY[::-1]), client),
               (reconfigure(server_id, client_id, KEY), "ff02::1"),
               (reconfigure(server_id, option(1, bytes(10)), KEY), client)]
    for message, destination in refused:
        wan_host.run("python3", "/tmp/send.py", "dhcpv6", source, destination, message.hex())

    def counted(key, at_least):
        now = statistics(router)
        return now if now[key] >= at_least else None

    after = wait_for(lambda: counted("dhcp_discarded_packets", before["dhcp_discarded_packets"] + len(refused)),
                     "the refused Reconfigures discarded")
    assert (after["dhcp_reconfigure"], after["dhcp_renew"]) == (before["dhcp_reconfigure"], before["dhcp_renew"])
    assert "answered 5" not in server.output

    wan_host.run("python3", "/tmp/send.py", "dhcpv6", source, client, reconfigure(server_id, client_id, KEY).hex())
    server.wait_for_output("answered 5")
    after = wait_for(lambda: counted("dhcp_renew", before["dhcp_renew"] + 1), "the renewal counted")
    assert after["dhcp_reconfigure"] == before["dhcp_reconfigure"] + 1
    assert router.ubus("rudir6u.eth1", "get_state")["DHCPV6_STATE"].startswith("BOUND")
