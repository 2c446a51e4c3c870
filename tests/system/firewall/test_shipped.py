"""The shipped configuration as it boots, judged by what packets get through."""

import pytest

from tests.support import wait_for
from tests.system.firewall.home import CLIENT, EXTERNAL, PROVIDER, SERVICE, endpoint, is_open
from tests.system.fullcone.gateway import deliver


def test_the_lan_reaches_out_masqueraded_and_with_a_clamped_segment_size(home, lab, tmp_path):
    (tmp_path / "page").write_text("hello " * 50_000)
    home.provider.start("busybox", "httpd", "-f", "-h", tmp_path)
    home.provider.wait_for("curl -sf http://127.0.0.1/page")
    home.router.run("ip link set eth1 mtu 1400")

    with lab.wan.capture("tcp port 80") as capture:
        assert home.client.run(f"curl -sf http://{PROVIDER[4]}/page").stdout == "hello " * 50_000
        assert capture.wait_for("tcp.flags == 0x002", "ip.src", "tcp.options.mss_val")[0] == [EXTERNAL[4], "1360"]


def test_established_connections_are_offloaded(home):
    with endpoint(home.client, CLIENT[4]) as client, endpoint(home.provider, PROVIDER[4]) as server:

        def is_offloaded():
            deliver(server, deliver(client, server.getsockname(), server), client)
            return "[OFFLOAD]" in home.router.read("/proc/net/nf_conntrack")

        wait_for(is_offloaded)


@pytest.mark.parametrize("family", [4, 6])
def test_the_wan_may_ping_the_router_and_no_more(home, family):
    home.provider.wait_for(f"ping -c 1 -W 2 {EXTERNAL[family]}")
    assert not is_open(home.provider, EXTERNAL[family], 22)
    assert not is_open(home.provider, EXTERNAL[family], SERVICE)
    assert is_open(home.client, EXTERNAL[family], SERVICE)

    with endpoint(home.client, CLIENT[family]) as target, endpoint(home.provider, PROVIDER[family]) as stranger:
        target.settimeout(0)
        with endpoint(home.client, CLIENT[family], 500) as ike:
            stranger.sendto(b"unasked", target.getsockname())
            deliver(stranger, ike.getsockname(), ike)  # allowed, and behind the other on the same way
        with pytest.raises(BlockingIOError):
            target.recv(100)


def test_dhcpv6_and_router_advertisements_arrive(home):
    receiver = home.router.start("socat -u UDP6-RECV:546 -")
    with endpoint(home.provider, PROVIDER[6], 547) as server:
        wait_for(lambda: server.sendto(b"advertise", (EXTERNAL[6], 546)) and "advertise" in receiver.output)

    home.router.run("sysctl -w net.ipv6.conf.eth1.accept_ra=2")
    home.provider.write("/etc/radvd.conf", "interface eth0 { AdvSendAdvert on; prefix 2001:db8:5::/64 { }; };\n")
    home.provider.start("mkdir -p /run/radvd; exec radvd --nodaemon --logmethod stderr")
    home.router.wait_for("ip -6 address show eth1", "2001:db8:5:")


def test_udp_is_full_cone_until_that_is_switched_off(home):
    home.provider.run("ip address add 198.51.100.3/24 dev eth0")

    def contact_from_a_stranger(client, stranger):
        with endpoint(home.provider, PROVIDER[4]) as server:
            stranger.connect(deliver(client, server.getsockname(), server))
        stranger.send(b"may I?")

    with endpoint(home.client, CLIENT[4], 4000) as client, endpoint(home.provider, "198.51.100.3") as stranger:
        contact_from_a_stranger(client, stranger)
        assert deliver(stranger, (EXTERNAL[4], 4000), client) == stranger.getsockname()
        assert deliver(client, stranger.getsockname(), stranger) == (EXTERNAL[4], 4000)

    home.configure("", "@defaults[0].fullcone=0")
    with endpoint(home.client, CLIENT[4], 4001) as client, endpoint(home.provider, "198.51.100.3") as stranger:
        contact_from_a_stranger(client, stranger)
        with pytest.raises(ConnectionRefusedError):
            stranger.recv(100)
