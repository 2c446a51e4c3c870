"""What goes over the wire: the options that the router sends and requests, and what it makes of Kea's PD exclusion,
AFTR name and MAP-E rules."""

import json
import struct

import pytest

from tests.support import wait_for

SOLICIT, REQUEST, RENEW = 1, 3, 5

KEA = {
    "interfaces-config": {"interfaces": ["eth0"]},
    "lease-database": {"type": "memfile", "persist": False},
    "server-id": {"type": "LL", "persist": False},
    "subnet6": [
        {
            "id": 1,
            "subnet": "2001:db8::/64",
            "interface": "eth0",
            "pools": [{"pool": "2001:db8::100/120"}],
            "pd-pools": [
                {
                    "prefix": "2001:db8:8000::",
                    "prefix-len": 56,
                    "delegated-len": 56,
                    "excluded-prefix": "2001:db8:8000:12::",
                    "excluded-prefix-len": 64,
                }
            ],
            "option-data": [
                {"name": "dns-servers", "data": "2001:db8::53"},
                {"name": "aftr-name", "data": "aftr.isp.example"},
                {"name": "s46-cont-mape"},
                {"space": "s46-cont-mape-options", "name": "s46-rule", "data": "0, 16, 24, 192.0.2.0, 2001:db8:1::/64"},
                {"space": "s46-rule-options", "name": "s46-portparams", "data": "6, 3/4"},
                {"space": "s46-cont-mape-options", "name": "s46-br", "data": "2001:db8:cafe::1"},
            ],
        }
    ],
}

SETTINGS = """
set network.wan6.reqprefix=56
set network.wan6.reqopts='64 94'
set network.wan6.userclass=lab
set network.wan6.vendorclass=00000009000474657374
add_list network.wan6.sendopts=0x1f4:ABBA
add_list network.wan6.sendopts='202:"some text"'
commit network
"""

RECORD = 'env | grep -E "^(PREFIXES|AFTR|MAPE|RDNSS)=" >"/tmp/rudir6u.$2"\n'


def options(payload):
    """The options of a DHCPv6 message as (code, bytes), top level only."""
    data = bytes.fromhex(payload.replace(":", ""))[4:]
    found = []
    while len(data) >= 4:
        code, length = struct.unpack(">HH", data[:4])
        found.append((code, data[4:4 + length]))
        data = data[4 + length:]
    return found


def requested(payload):
    [oro] = [value for code, value in options(payload) if code == 6]
    return [struct.unpack(">H", oro[i:i + 2])[0] for i in range(0, len(oro), 2)]


@pytest.fixture(scope="module")
def setup(lab, router, wan_host):
    with lab.wan.capture("udp port 546 or udp port 547") as capture:
        wan_host.write("/etc/kea/dhcp6.conf", json.dumps({"Dhcp6": KEA}))
        kea = wan_host.start("mkdir -p /run/kea /var/run/kea /var/lib/kea; exec kea-dhcp6 -c /etc/kea/dhcp6.conf")
        kea.wait_for_output("DHCP6_STARTED")
        router.write("/etc/rudir6u.user.d/record", RECORD)
        router.run("uci batch && ifup wan6", input=SETTINGS)
        router.wait_for("cat /tmp/rudir6u.bound", "PREFIXES=")
        yield capture


def sent(capture, kind):
    return capture.wait_for(f"dhcpv6.msgtype == {kind}", "udp.payload", "ipv6.tclass")


def test_the_router_sends_what_it_was_told(router, setup):
    *_, [payload, _] = sent(setup, SOLICIT)  # the last: those before came from the client with its first settings
    solicit = dict(options(payload))
    assert solicit[15] == b"\x00\x03lab"
    assert solicit[16] == bytes.fromhex("00000009000474657374")
    assert solicit[500] == b"\xab\xba"
    assert solicit[202] == b"some text"
    name = router.read("/proc/sys/kernel/hostname").strip().encode()
    assert solicit[39] == b"\x00" + bytes([len(name)]) + name + b"\x00"
    assert 20 in solicit  # Reconfigure Accept
    assert requested(payload) == [64, 94, 21, 22, 23, 24, 31, 56, 67, 103, 82]

    *_, [payload, _] = sent(setup, REQUEST)
    assert requested(payload) == [64, 94, 21, 22, 23, 24, 31, 56, 67, 103]


def test_kea_options_reach_the_status_script(router, setup):
    reported = dict(line.split("=", 1) for line in router.read("/tmp/rudir6u.bound").splitlines())
    assert reported["AFTR"] == "aftr.isp.example"
    assert reported["RDNSS"] == "2001:db8::53"
    assert reported["PREFIXES"].startswith("2001:db8:8000::/56,")
    assert reported["PREFIXES"].endswith(",excluded=2001:db8:8000:12::/64")
    assert reported["MAPE"] == ("type=map-e,ealen=16,prefix4len=24,prefix6len=64,ipv4prefix=192.0.2.0,"
                                "ipv6prefix=2001:db8:1::,offset=6,psidlen=4,psid=3,br=2001:db8:cafe::1, ")


def test_the_exclusion_goes_back_in_the_renew_and_dscp_marks_the_traffic(router, setup):
    router.ubus("rudir6u.eth1", "renew")
    [payload, _], *_ = sent(setup, RENEW)
    [ia_pd] = [value for code, value in options(payload) if code == 25]
    assert bytes.fromhex("004300024012") in ia_pd

    router.ubus("rudir6u.eth1", "reconfigure_dhcp", dscp=46)
    wait_for(lambda: [row for row in setup.fields(f"dhcpv6.msgtype == {SOLICIT}", "ipv6.tclass") if "b8" in row[0]],
             "a marked solicit")
