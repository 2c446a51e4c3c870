"""Short leases: Renew at T1, Rebind at T2 when the server has gone, soliciting anew once the lease ran out, and an
uplink that stays down while the server that is left has nothing for it."""

import json

import pytest

from tests.support import wait_for

SOLICIT, ADVERTISE, REQUEST, RENEW, REBIND, REPLY, INFORMATION_REQUEST = 1, 2, 3, 5, 6, 7, 11
T1, T2, VALID = 10, 20, 40

KEA = {
    "interfaces-config": {"interfaces": ["eth0"]},
    "lease-database": {"type": "memfile", "persist": False},
    "server-id": {"type": "LL", "persist": False},
    "preferred-lifetime": 30,
    "valid-lifetime": VALID,
    "renew-timer": T1,
    "rebind-timer": T2,
    "subnet6": [{"id": 1, "subnet": "2001:db8::/64", "interface": "eth0", "pools": [{"pool": "2001:db8::100/120"}]}],
}


# The provider has moved its customers to another network: its server still answers on the link, that it has no
# subnet for it, and gives its name server to anyone who asks for information alone.
MOVED = KEA | {
    "subnet6": [{"id": 2, "subnet": "2001:db8:ffff::/64", "pools": [{"pool": "2001:db8:ffff::100/120"}]}],
    "option-data": [{"name": "dns-servers", "data": "2001:db8::53"}],
}


def start_kea(host, configuration=KEA):
    host.write("/etc/kea/dhcp6.conf", json.dumps({"Dhcp6": configuration}))
    server = host.start("mkdir -p /run/kea /var/run/kea /var/lib/kea; exec kea-dhcp6 -c /etc/kea/dhcp6.conf")
    server.wait_for_output("DHCP6_STARTED")
    return server


# ISC's server for the same pool, which has never heard of the lease.
DHCPD = f"""
preferred-lifetime 30;
default-lease-time {VALID};
max-lease-time {VALID};
option dhcp-renewal-time {T1};
option dhcp-rebinding-time {T2};
subnet6 2001:db8::/64 {{ range6 2001:db8::100 2001:db8::1ff; }}
"""


@pytest.fixture(scope="module")
def capture(lab):
    with lab.wan.capture("udp port 546 or udp port 547") as packets:
        yield packets


def messages(capture, kind):
    """(time, elapsed time in milliseconds, as tshark shows it) of each message of that type from the router."""
    rows = capture.fields(f"dhcpv6.msgtype == {kind}", "frame.time_epoch", "dhcpv6.elapsed_time")
    return [(float(time), int(elapsed or 0)) for time, elapsed in rows]


def test_renew_at_t1_rebind_at_t2_and_soliciting_without_a_server(router, wan_host, capture):
    server = start_kea(wan_host)
    try:
        router.run("ifup wan6")
        wait_for(lambda: messages(capture, REPLY), "a reply")
        bound_at = messages(capture, REPLY)[-1][0]

        first_renew = wait_for(lambda: messages(capture, RENEW), "a renew", timeout=3 * T1)[0][0]
        # A transaction that has its answer still ends up to a second later, and only then does T1 start to run.
        assert T1 - 1 <= first_renew - bound_at <= T1 + 1 + 2

        server.stop()
        renewed_at = messages(capture, REPLY)[-1][0]
        rebinds = wait_for(lambda: messages(capture, REBIND), "a rebind", timeout=3 * T2)
        assert T2 - T1 - 1 <= rebinds[0][0] - renewed_at - T1 <= T2 - T1 + 2
        assert len(messages(capture, RENEW)) >= 2  # retransmitted until T2

        # Once the lease has run out, the client starts again and solicits, doubling its wait each time.
        def series():
            found = [entry for entry in messages(capture, SOLICIT) if entry[0] > rebinds[0][0]]
            return found if len(found) >= 5 else None

        solicits = wait_for(series, "a series of solicits", timeout=VALID + 60)
        gaps = [later[0] - earlier[0] for earlier, later in zip(solicits, solicits[1:])]
        assert 0.9 <= gaps[0] <= 1.15, gaps
        for earlier, later in zip(gaps, gaps[1:]):
            assert 1.9 * earlier - 0.05 <= later <= 2.1 * earlier + 0.05, gaps
        # The elapsed time counts from the first Solicit of the series.
        for time, elapsed in solicits[1:]:
            assert abs(elapsed / 1000 - (time - solicits[0][0])) < 0.2, solicits

        # A server that comes back is found again.
        server = start_kea(wan_host)
        wait_for(lambda: messages(capture, REPLY)[-1][0] > solicits[-1][0], "a new lease", timeout=60)
    finally:
        server.stop()


def test_another_server_takes_over_the_rebind(router, wan_host, capture):
    server = start_kea(wan_host)
    router.run("ifdown wan6 && ifup wan6")
    started = len(capture.fields("frame"))
    wait_for(lambda: len(capture.fields(f"frame.number > {started} && dhcpv6.msgtype == {REPLY}")) > 0, "a reply")
    server.stop()
    wan_host.write("/tmp/dhcpd6.conf", DHCPD)
    other = wan_host.start("rm -f /tmp/dhcpd6.leases && touch /tmp/dhcpd6.leases && exec dhcpd -6 -f -d "
                           "-cf /tmp/dhcpd6.conf -lf /tmp/dhcpd6.leases -pf /tmp/dhcpd6.pid eth0")
    try:
        other.wait_for_output("Server starting service")
        [[rebind]] = capture.wait_for(f"frame.number > {started} && dhcpv6.msgtype == {REBIND}", "frame.number",
                                      timeout=3 * T2)[:1]
        capture.wait_for(f"frame.number > {rebind} && dhcpv6.msgtype == {REPLY}", timeout=30)
        assert router.ubus("rudir6u.eth1", "get_state")["DHCPV6_STATE"].startswith("BOUND")
        status = router.ubus("network.interface.wan6", "status")
        assert status.get("up") and status.get("ipv6-address"), status
    finally:
        other.stop()


def test_a_server_that_forgets_the_uplink_and_has_nothing_for_it_is_not_asked_in_a_loop(router, wan_host, capture):
    def wan6():
        return router.ubus("network.interface.wan6", "status")

    def refusals_logged():
        return sum("Server returned" in line for line in router.run("rirudar").out.splitlines())

    router.run("ifdown wan6")
    wait_for(lambda: not wan6()["up"], "wan6 down")
    server = start_kea(wan_host)
    try:
        router.run("ifup wan6")
        wait_for(lambda: wan6()["up"] and wan6().get("ipv6-address"), "a lease", timeout=30)
        server.stop()
        moved = int(capture.fields("frame")[-1][0])
        logged = refusals_logged()
        server = start_kea(wan_host, MOVED)
        wait_for(lambda: not wan6()["up"], "the lease to be lost", timeout=VALID + 60)
        lost = int(capture.fields("frame")[-1][0])
        assert "Interface 'wan6' has lost the connection" in router.run("rirudar").out

        # The server answers each Renew that it has no binding, and each Request that it has no addresses, at once:
        # the client asks again only at the pace of its retransmissions until the lease has run out.
        asked = capture.fields(
            f"frame.number > {moved} && frame.number <= {lost}"
            f" && (dhcpv6.msgtype == {RENEW} || dhcpv6.msgtype == {REQUEST})"
        )
        assert 0 < len(asked) <= 15, asked
        assert refusals_logged() - logged <= 60

        # Offered neither addresses nor a prefix, the client takes the server's other information alone: the uplink
        # comes up with the name server and no lease.
        status = wait_for(lambda: (status := wan6())["up"] and status, "the server's other information", timeout=60)
        assert status.get("dns-server") and not status.get("ipv6-address") and not status.get("ipv6-prefix"), status
        assert capture.fields(f"frame.number > {lost} && dhcpv6.msgtype == {INFORMATION_REQUEST}")
    finally:
        server.stop()
