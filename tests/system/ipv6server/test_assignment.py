"""Delegation on the LAN as it ships: its /64 lies in the /60 that the network manager assigned it (`ip6assign 60`),
and the delegated prefixes come from the rest of that /60, never from the LAN's own /64."""

import ipaddress
import itertools
import json

import pytest

from tests.support import SOURCE

PROBE = f"python3 {SOURCE}/tests/system/ipv6server/dhcpv6_probe.py eth0"
NO_PREFIX_AVAILABLE = 6


@pytest.fixture(scope="module")
def assignment(router):
    """The unique-local /60 of the LAN, and the router's address in it, once DHCPv6 serves there."""
    router.run("uci set dhcp.lan.dhcpv6=server; uci commit dhcp; reload_config")
    router.wait_for("ubus call dhcp ipv6leases", "br-lan")
    [assigned] = router.ubus("network.interface.lan", "status")["ipv6-prefix-assignment"]
    block = ipaddress.ip_network(f"{assigned['address']}/{assigned['mask']}")
    own = ipaddress.ip_address(assigned["local-address"]["address"])
    assert block.prefixlen == 60 and own in block, assigned
    return block, own


def test_delegations_fill_the_assignment_around_the_lans_own_prefix(assignment, lan_host):
    block, own = assignment
    replies = [json.loads(line) for line in lan_host.run(f"{PROBE} pool 6", timeout=120).out.splitlines()]
    delegated = [ipaddress.ip_network(reply["prefixes"][0]) for reply in replies[:5]]
    # Blocks of /62, then a /63 and a /64 in what is left, then nothing: the /64 at the start stays the LAN's.
    assert [prefix.prefixlen for prefix in delegated] == [62, 62, 62, 63, 64], replies
    assert all(prefix.subnet_of(block) and own not in prefix for prefix in delegated), delegated
    assert not any(a.overlaps(b) for a, b in itertools.combinations(delegated, 2)), delegated
    assert replies[5] == {"type": 7, "prefixes": [], "statuses": [NO_PREFIX_AVAILABLE]}
