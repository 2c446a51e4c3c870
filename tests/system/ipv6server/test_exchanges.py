"""DHCPv6 exchanges that only a hand-made client makes: a full pool, broken messages, unicast, and Reconfigure."""

import json

import pytest

from tests.support import SOURCE, wait_for

PROBE = f"python3 {SOURCE}/tests/system/ipv6server/dhcpv6_probe.py eth0"
NO_PREFIX_AVAILABLE, USE_MULTICAST = 6, 5


@pytest.fixture(scope="module")
def served(router):
    router.run("""set -e
        uci delete network.lan.ip6assign
        uci set network.lan.ip6addr=2001:db8:100::1/56
        uci set dhcp.lan.dhcpv6=server
        uci commit
        reload_config
    """)
    router.wait_for("ip -6 address show dev br-lan", "2001:db8:100::1/56")
    router.wait_for("ubus call dhcp ipv6ra", "2001:db8:100::")
    return router


def probe(host, *arguments, timeout=120):
    return [json.loads(line) for line in host.run(f"{PROBE} {' '.join(arguments)}", timeout=timeout).out.splitlines()]


def test_a_slash_56_holds_63_slash_62_then_smaller_ones_then_none(served, lan_host):
    replies = probe(lan_host, "pool", "66")
    assert [reply["prefixes"] for reply in replies[:63]] == [[f"2001:db8:100:{4 * n:x}::/62"] for n in range(1, 64)]
    assert [reply["prefixes"] for reply in replies[63:65]] == [["2001:db8:100:2::/63"], ["2001:db8:100:1::/64"]]
    assert replies[65] == {"type": 7, "prefixes": [], "statuses": [NO_PREFIX_AVAILABLE]}
    leases = lambda: served.ubus("dhcp", "ipv6leases")["device"]["br-lan"]["leases"]  # noqa: E731
    wait_for(lambda: leases() == [], "the releases")


def test_unicast_and_broken_messages(served, lan_host):
    lan_host.wait_for("rdisc6 -1 -w 3000 eth0 >/dev/null; ip -6 route get 2001:db8:100::1")
    solicit, renew = probe(lan_host, "unicast", "2001:db8:100::1")
    assert solicit is None
    assert renew == {"type": 7, "prefixes": [], "statuses": [USE_MULTICAST]}
    [answer] = probe(lan_host, "broken")
    assert answer["type"] == 7
    served.run("pidof dorozo")


def test_renumbering_sends_an_authenticated_reconfigure(served, lan_host, run):
    waiting = lan_host.start(f"exec {PROBE} reconfigure")
    offer = json.loads(waiting.wait_for_output('"key"').output.splitlines()[0])
    assert offer["prefixes"], offer
    # A second prefix comes: the delegations are fitted to both, and their clients told to renew.
    served.run("ip -6 address add 2001:db8:200::1/56 dev br-lan")
    reconfigure = json.loads(waiting.wait_for_output('"reconfigure"').output.splitlines()[-1])["reconfigure"]
    reconfigure = bytes.fromhex(reconfigure)

    # The digest is HMAC-MD5 over the message with the digest's place zeroed, keyed with what the REPLY gave.
    digest = reconfigure[-16:]
    zeroed = reconfigure[:-16] + bytes(16)
    openssl = run("openssl", "dgst", "-md5", "-mac", "HMAC", "-macopt", f"hexkey:{offer['key']}", "-binary",
                  input=zeroed, text=False)
    assert openssl.stdout == digest


def test_a_client_behind_a_relay_agent_is_served(served, lab):
    far = lab.segment()
    agent = lab.lan.host("192.168.1.3/24")
    agent.connect(far, "2001:db8:300::1/64", device="eth1")
    agent.start("exec dhcrelay -6 -d -l eth1 -u eth0")
    client = far.host()
    client.run("dhclient -6 -1 -lf /tmp/far.leases -pf /tmp/far.pid -sf /bin/true eth0", timeout=90)
    assert "iaaddr 2001:db8:" in client.read("/tmp/far.leases")
    [device] = served.ubus("dhcp", "ipv6leases")["device"].values()
    assert any(lease["ipv6-addr"] for lease in device["leases"])
