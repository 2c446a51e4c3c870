"""Full-cone NAT, told apart from masquerading by what real packets do."""

import json
import socket

import pytest

from tests.support import wait_for
from tests.system.fullcone.gateway import EXTERNAL, Gateway, deliver, udp


@pytest.fixture(scope="module")
def gateway(lab):
    return Gateway(lab)


@pytest.fixture(scope="module")
def inside(gateway):
    return {number: gateway.inside_host(number) for number in (10, 11)}


@pytest.fixture(scope="module")
def outside(gateway):
    return gateway.outside_host(50, 51, 52)


def external_endpoint(client, server):
    return deliver(client, server.getsockname(), server)


def is_refused(host, address, target):
    """Whether the gateway itself answers a datagram from a new sender, with "port unreachable"."""
    with udp(host, address) as sender:
        sender.settimeout(1)
        sender.connect(target)
        sender.send(b"?")
        try:
            sender.recv(1)
        except (ConnectionRefusedError, TimeoutError) as outcome:
            return isinstance(outcome, ConnectionRefusedError)


@pytest.mark.parametrize(("version", "family"), [(4, "inet"), (4, "ip"), (6, "inet"), (6, "ip6")])
def test_one_port_for_each_endpoint_open_to_anyone(gateway, inside, outside, version, family):
    gateway.load(family=family)
    local, remote = ("10.0.0.", "198.51.100.") if version == 4 else ("fd00::", "2001:db8::")
    first, second = (udp(inside[number], f"{local}{number}", 500) for number in (10, 11))
    server, other_server, stranger = (udp(outside, f"{remote}{number}") for number in (50, 51, 52))

    with first, second:
        assert external_endpoint(first, server) == (EXTERNAL[version], 500)
        # Masquerading would let the second host keep its port here, as the remote end differs.
        assert external_endpoint(second, other_server) == (EXTERNAL[version], 1024)
        assert external_endpoint(second, server) == (EXTERNAL[version], 1024)

        for client, port in (first, 500), (second, 1024):
            assert deliver(stranger, (EXTERNAL[version], port), client) == stranger.getsockname()[:2]
            assert external_endpoint(client, stranger) == (EXTERNAL[version], port)


def test_a_mapping_ends_with_its_last_connection(gateway, inside, outside):
    gateway.load()
    gateway.run("sysctl -w net.netfilter.nf_conntrack_udp_timeout=2")
    endpoint = external_endpoint(udp(inside[10], "10.0.0.10"), udp(outside, "198.51.100.50"))
    wait_for(lambda: not gateway.run(f"grep port={endpoint[1]} /proc/net/nf_conntrack", check=False))

    gateway.run("sysctl -w net.netfilter.nf_conntrack_udp_timeout=300")
    wait_for(lambda: is_refused(outside, "198.51.100.52", endpoint))


def test_the_oldest_port_is_evicted_when_the_range_runs_out(gateway, inside, outside):
    gateway.load("meta l4proto udp fullcone to :7000-7001")
    clients = [udp(inside[10], "10.0.0.10", port) for port in (7001, 100, 101)]
    assert [external_endpoint(client, udp(outside, "198.51.100.50"))[1] for client in clients] == [7001, 7000, 7000]
    deliver(udp(outside, "198.51.100.52"), (EXTERNAL[4], 7000), clients[2])


def test_random_ports_still_stay_with_their_endpoint(gateway, inside, outside):
    gateway.load("fullcone random")
    clients = [udp(inside[10], "10.0.0.10", port) for port in range(200, 208)]
    ports = [[external_endpoint(client, udp(outside, f"198.51.100.{n}"))[1] for client in clients] for n in (50, 51)]
    assert ports[0] == ports[1]
    assert min(ports[0]) >= 1024 and max(ports[0]) - min(ports[0]) > 100


def test_other_protocols_are_masqueraded_and_follow_a_new_address(gateway, inside, outside):
    gateway.load()
    client, server = udp(inside[10], "10.0.0.10"), udp(outside, "198.51.100.50")
    listener = outside.socket(kind=socket.SOCK_STREAM)
    listener.listen()

    def source_addresses():
        inside[10].wait_for("ping -c 1 -W 2 198.51.100.50")
        inside[10].socket(kind=socket.SOCK_STREAM).connect(("198.51.100.50", listener.getsockname()[1]))
        return {listener.accept()[1][0], external_endpoint(client, server)[0]}

    def renumber(old, new):
        gateway.run(f"ip address delete {old}/24 dev eth3; ip address add {new}/24 dev eth3")

    assert source_addresses() == {EXTERNAL[4]}
    renumber(EXTERNAL[4], "198.51.100.3")
    assert source_addresses() == {"198.51.100.3"}
    renumber("198.51.100.3", EXTERNAL[4])


@pytest.mark.parametrize(
    ("statement", "filtering"),
    [("fullcone", "Endpoint Independent Filtering"), ("masquerade", "Address and Port Dependent Filtering")],
)
def test_what_a_stun_client_discovers(gateway, inside, outside, statement, filtering):
    gateway.load(statement, inbound="fullcone" if statement == "fullcone" else "counter")
    server = outside.start("turnserver -n --stun-only --no-cli --no-tls --no-dtls -L 198.51.100.50 -L 198.51.100.51")
    try:
        inside[10].wait_for("turnutils_natdiscovery -m 198.51.100.50", "Endpoint Independent Mapping")
        inside[10].wait_for("turnutils_natdiscovery -f 198.51.100.50", filtering)
    finally:
        server.stop()


def test_listings_load_back_unchanged(gateway):
    statements = ["fullcone", "fullcone to :1024-2048", "fullcone to :53 random,persistent", "fullcone fully-random"]
    gateway.load()
    for statement in statements[1:]:
        gateway.run(f"nft add rule inet nat outbound meta l4proto udp {statement}")

    text, as_json = gateway.run("nft list ruleset").out, gateway.run("nft --json list ruleset").out
    assert all(f" {statement}\n" in text for statement in statements)
    assert json.dumps({"fullcone": {"port": {"range": [1024, 2048]}}}) in as_json
    for option, listing in ("", text), ("--json", as_json):
        assert gateway.run(f"nft flush ruleset; nft {option} -f /dev/stdin; nft list ruleset", input=listing).out == text

    debug = gateway.run("nft --debug=netlink add rule inet nat outbound meta l4proto udp fullcone to :1-2 random").out
    assert "[ fullcone proto_min reg 1 proto_max reg 2 flags 0x6 ]" in debug


@pytest.mark.parametrize("chain", ["filter hook postrouting", "nat hook input", "nat hook output"])
def test_other_chains_are_refused(gateway, chain):
    result = gateway.run(f"nft 'table inet t {{ chain c {{ type {chain} priority 0; fullcone; }}; }}'", check=False)
    assert "not supported" in result.stderr


def test_the_module_unloads_once_its_namespace_is_gone(gateway, inside, outside):
    gateway.load()
    external_endpoint(udp(inside[10], "10.0.0.10"), udp(outside, "198.51.100.50"))
    gateway.router.run("ip netns delete nat")
    gateway.router.wait_for("nft flush ruleset; rmmod nft_fullcone; test ! -d /sys/module/nft_fullcone")
    assert "WARNING:" not in gateway.router.run("dmesg").out
