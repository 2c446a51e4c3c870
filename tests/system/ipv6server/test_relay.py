"""The router relaying an upstream router's IPv6 to the LAN: advertisements, DHCPv6 and neighbour discovery."""

import pytest

UPLINK = "2001:db8::2"
RADVD = """
interface eth0 {
    AdvSendAdvert on;
    MinRtrAdvInterval 3;
    MaxRtrAdvInterval 4;
    AdvManagedFlag on;
    AdvOtherConfigFlag on;
    prefix 2001:db8::/64 { AdvOnLink on; AdvAutonomous on; };
    RDNSS 2001:db8::53 { };
};
"""
# Relayed messages go to all DHCP servers, ff05::1:3, which kea-dhcp6 does not listen to: dnsmasq does.
DHCPV6_SERVER = (
    "exec dnsmasq --no-daemon --port=0 --interface=eth0 --dhcp-range=2001:db8::1000,2001:db8::1fff,64,1h "
    "--log-dhcp --dhcp-leasefile=/tmp/upstream.leases --pid-file=/tmp/upstream.pid"
)


@pytest.fixture(scope="module")
def upstream(wan_host):
    wan_host.run("sysctl -qw net.ipv6.conf.all.forwarding=1")
    wan_host.write("/tmp/radvd.conf", RADVD)
    wan_host.start("exec radvd -n -C /tmp/radvd.conf -p /tmp/radvd.pid -m stderr")
    wan_host.dhcpv6_server = wan_host.start(DHCPV6_SERVER).wait_for_output("DHCPv6")
    return wan_host


@pytest.fixture(scope="module")
def relaying(router, upstream):
    router.run(f"""set -e
        uci set network.wan6.proto=static
        uci set network.wan6.ip6addr={UPLINK}/64
        uci delete network.lan.ip6assign
        uci delete network.globals.ula_prefix
        uci set dhcp.dorozo.loglevel=7
        uci set dhcp.wan6=dhcp
        uci set dhcp.wan6.interface=wan6
        uci set dhcp.wan6.master=1
        for section in wan6 lan; do
            for service in ra dhcpv6 ndp; do uci set dhcp.$section.$service=relay; done
        done
        rule=$(uci add firewall rule)
        uci set firewall.$rule.name=Allow-DHCPv6-Relay
        uci set firewall.$rule.src=wan
        uci set firewall.$rule.proto=udp
        uci set firewall.$rule.dest_port=547
        uci set firewall.$rule.family=ipv6
        uci set firewall.$rule.target=ACCEPT
        uci commit
        reload_config
    """)
    router.wait_for("ip -6 address show dev eth1", f"{UPLINK}/64")
    # The unique-local prefix lingers, deprecated, and would be the relay's link address: upstream knows only its own.
    router.run("ip -6 address flush dev br-lan scope global")
    router.wait_for("cat /proc/sys/net/ipv6/conf/eth1/proxy_ndp /proc/sys/net/ipv6/conf/br-lan/proxy_ndp", "1\n1")
    return router


def test_the_upstream_advertisement_reaches_the_lan_rewritten(relaying, lan_host):
    shown = lan_host.wait_for("rdisc6 -1 -w 3000 eth0", "Prefix                   : 2001:db8::/64").out
    assert "Neighbor discovery proxy  :          Yes" in shown, shown
    assert "On-link                 :           No" in shown, shown
    assert "Source link-layer address: " + relaying.macs[0].upper() in shown, shown
    assert "Stateful address conf.    :          Yes" in shown, shown


def test_a_lan_host_gets_its_lease_from_upstream(relaying, lan_host, upstream):
    client = lan_host.run("dhclient -6 -1 -lf /tmp/relayed.leases -pf /tmp/relayed.pid -sf /bin/true eth0",
                          timeout=90, check=False)
    if not client.ok:
        pytest.fail("\n".join([client.stderr, upstream.dhcpv6_server.output, relaying.run("ip -6 address").out,
                               relaying.run("rirudar -e dorozo").out]))
    lease = lan_host.read("/tmp/relayed.leases")
    assert "iaaddr 2001:db8::1" in lease, lease


def test_upstream_reaches_a_lan_host_through_the_proxy(relaying, lan_host, upstream):
    lan_host.run("ip -6 address add 2001:db8::77/64 dev eth0 nodad")
    upstream.wait_for("ping -6 -c 1 -W 2 2001:db8::77")
    shown = upstream.run("ndisc6 -1 2001:db8::77 eth0").out
    assert relaying.macs[1].upper() in shown.upper(), shown
    relaying.wait_for("ip -6 route show 2001:db8::77", "dev br-lan")
