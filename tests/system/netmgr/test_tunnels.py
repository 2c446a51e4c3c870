"""Every tunnel mode against a peer that iproute2 sets up, and policy rules as iproute2 sees them."""

import json

import pytest

from netmgr.tests.manager import static
from tests.system.netmgr.two_routers import boot_pair, configure, link, reaches, subset

# A protocol that leaves all reporting to the scenario.
SILENT_PROTOCOL = """#!/bin/sh
[ "$2" != dump ] || echo '{"name": "silent", "no-device": true, "available": true, "no-proto-task": true}'
"""

WAN = static("wan", "eth0", "198.51.100.1/24", ip6addr="2001:db8::1/64"), ("device", {"name": "eth0", "dadtransmits": 0})

V4 = {"local": "198.51.100.1", "remote": "198.51.100.2"}
V6 = {"local": "2001:db8::1", "remote": "2001:db8::2"}
PEER_V4 = "local 198.51.100.2 remote 198.51.100.1"
PEER_V6 = "local 2001:db8::2 remote 2001:db8::1"

KEYS = {"ikey": 4000000000, "okey": 7}
PEER_KEYS = "ikey 7 okey 4000000000"
SHOWN_KEYS = {"ikey": "238.107.40.0", "okey": "0.0.0.7"}
CHECKS = {"icsum": True, "ocsum": True, "iseqno": True, "oseqno": True}
SHOWN_CHECKS = {"icsum": True, "ocsum": True, "iseq": True, "oseq": True}

# For each mode: our options, the peer's arguments (None: it carries only IPsec), and what iproute2 shows of our end.
MODES = {
    "sit": (
        V4 | {"ttl": 9, "tos": "inherit", "data": {"prefix": "2001:db8:6::/48", "relay-prefix": "198.51.0.0/16"}},
        f"sit {PEER_V4}",
        V4 | {"ttl": 9, "tos": "0x1", "pmtudisc": True, "prefix": "2001:db8:6::", "prefixlen": 48, "relay_prefixlen": 16},
    ),
    "ipip": (V4 | {"df": False, "tos": "28"}, f"ipip {PEER_V4}", V4 | {"pmtudisc": False, "tos": "0x28", "link": "eth0"}),
    "ipip6": (
        V6 | {"data": {"encaplimit": "3"}},
        f"ip6tnl mode ipip6 {PEER_V6}",
        V6 | {"proto": "ipip6", "ttl": 64, "encap_limit": 3, "link": "eth0"},
    ),
    "greip": (V4 | {"data": KEYS | CHECKS}, f"gre {PEER_V4} {PEER_KEYS} csum seq", V4 | SHOWN_KEYS | SHOWN_CHECKS | {"ttl": 64}),
    "gretapip": (
        V4 | {"df": False, "tos": "10", "data": KEYS},
        f"gretap {PEER_V4} {PEER_KEYS}",
        V4 | SHOWN_KEYS | {"ttl": 0, "pmtudisc": False, "tos": "0x10", "icsum": "absent"},
    ),
    "greip6": (
        V6 | {"ttl": 9, "tos": "28", "data": KEYS | CHECKS},
        f"ip6gre {PEER_V6} {PEER_KEYS} csum seq",
        V6 | SHOWN_KEYS | SHOWN_CHECKS | {"ttl": 9, "tclass": "0x28", "ip6_tnl_f_ign_encap_limit": True},
    ),
    "gretapip6": (
        V6 | {"tos": "inherit", "data": KEYS | {"encaplimit": "2"}},
        f"ip6gretap {PEER_V6} {PEER_KEYS}",
        V6 | SHOWN_KEYS | {"ttl": 64, "encap_limit": 2, "ip6_tnl_f_use_orig_tclass": True},
    ),
    "vxlan": (
        V4 | {"ttl": 9, "tos": "28", "data": {"id": 16777214, "srcportmin": 5000, "srcportmax": 5100, "learning": False,
                                              "txcsum": False, "ageing": 30, "maxaddress": 40, "gbp": True}},
        f"vxlan id 16777214 dstport 4789 gbp {PEER_V4}",
        V4 | {"id": 16777214, "port": 4789, "port_range": {"low": 5000, "high": 5100}, "learning": False, "ttl": 9,
              "tos": "0x28", "udp_csum": False, "ageing": 30, "limit": 40, "gbp": None, "link": "eth0"},
    ),
    "vxlan6": (
        V6 | {"data": {"id": 6, "port": 4790, "rxcsum": False, "txcsum": False, "rsc": True, "l2miss": True, "l3miss": True}},
        f"vxlan id 6 dstport 4790 udp6zerocsumrx udp6zerocsumtx {PEER_V6}",
        {"local6": V6["local"], "remote6": V6["remote"], "port": 4790, "udp_zero_csum6_tx": True, "udp_zero_csum6_rx": True,
         "rsc": True, "l2miss": True, "l3miss": True},
    ),
    "vtiip": (V4 | {"data": KEYS}, None, V4 | SHOWN_KEYS | {"link": "eth0"}),
    "vtiip6": (V6 | {"data": KEYS}, None, V6 | SHOWN_KEYS),
    "xfrm": ({"data": {"ifid": 42}}, None, {"if_id": "0x2a"}),
}


@pytest.fixture(scope="module")
def machines(lab):
    router, peer = boot_pair(lab, [lab.wan], [lab.wan], {"/lib/zuvidi/proto/silent.sh": SILENT_PROTOCOL})
    peer.run("ip link set eth0 up && ip address add 198.51.100.2/24 dev eth0 && ip address add 2001:db8::2/64 dev eth0 nodad")
    return router, peer


@pytest.mark.parametrize("mode", MODES)
def test_a_protocol_s_tunnel(machines, mode):
    router, peer = machines
    options, peer_arguments, expected = MODES[mode]
    inner, length, member = ("fd00::", 64, "ip6addr") if mode == "sit" else ("10.0.0.", 24, "ipaddr")

    configure(router, *WAN, (f"interface {mode}", {"proto": "silent"}))
    router.ubus(
        f"network.interface.{mode}",
        "notify_proto",
        action=0,
        ifname="tun",
        tunnel={"mode": mode, "link": "wan", "mtu": 1300} | options,
        **{"link-up": True, member: [{"ipaddr": f"{inner}1", "mask": str(length)}]},
    )
    try:
        shown = link(router, "tun")
        assert (shown["mtu"], subset(shown["linkinfo"]["info_data"], expected)) == (1300, expected)
        if peer_arguments:
            peer.run(f"ip link add tun up type {peer_arguments} && ip address add {inner}2/{length} dev tun")
            reaches(router, f"{inner}2")
    finally:
        peer.run("ip link del tun", check=False)
        router.run(f"ifdown {mode}")
        router.wait_for("test ! -e /sys/class/net/tun")


def test_a_configured_tunnel_follows_its_section(machines):
    router, peer = machines
    peer.run(f"ip link add tun up type gre {PEER_V4} && ip address add 10.0.0.2/24 dev tun")
    for ttl in 5, 6:
        tunnel = "device", {"name": "tun", "type": "tunnel", "mode": "greip", "ttl": ttl} | V4
        configure(router, *WAN, tunnel, static("inside", "tun", "10.0.0.1/24"))
        reaches(router, "10.0.0.2")
        assert link(router, "tun")["linkinfo"]["info_data"]["ttl"] == ttl

    configure(router, *WAN, (tunnel[0], tunnel[1] | {"df": 0}), static("inside", "tun", "10.0.0.1/24"))
    assert router.ubus("network.interface.inside", "status")["errors"][-1]["code"] == "DEVICE_CLAIM_FAILED"
    assert not router.run("ip link show tun", check=False).ok


def test_rules_have_every_selector(machines):
    router, _ = machines
    rules = [
        ("rule", {"priority": 10, "in": "wan", "out": "loopback", "invert": 1, "src": "10.1.0.0/16", "dest": "10.2.0.0/24",
                  "tos": 16, "mark": "0x5/0xff", "lookup": 1000, "suppress_prefixlength": 8},
         {"iif": "eth0", "oif": "lo", "not": None, "src": "10.1.0.0", "srclen": 16, "dst": "10.2.0.0", "dstlen": 24,
          "tos": "0x10", "fwmark": "0x5", "fwmask": "0xff", "table": "1000", "suppress_prefixlen": 8}),
        ("rule", {"priority": 11, "uidrange": "100-200", "ipproto": "udp", "sport": "1000-2000", "dport": "53", "goto": 32766},
         {"src": "all", "uid_start": 100, "uid_end": 200, "ipproto": "udp", "sport_start": 1000, "sport_end": 2000,
          "dport": 53, "goto": 32766}),
        ("rule6", {"priority": 4200000000, "src": "2001:db8:1::/48", "action": "prohibit"},
         {"src": "2001:db8:1::", "srclen": 48, "action": "prohibit"}),
    ]
    configure(router, *WAN, *((kind, options) for kind, options, _ in rules))

    shown = {rule.pop("priority"): rule for family in "46" for rule in json.loads(router.run(f"ip -{family} -j rule").out)}
    assert [shown[options["priority"]] for _, options, _ in rules] == [expected for _, _, expected in rules]
