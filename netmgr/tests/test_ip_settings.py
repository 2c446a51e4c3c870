"""Addresses, routes, rules, prefixes and name servers, as iproute2 and the resolver file show them."""

from manager import puppet, static

from tests.support import wait_for

RESOLVER_FILE = "/tmp/resolv.conf.d/resolv.conf.auto"
LAN = static("lan", "eth0", "10.0.0.1/24", ip6addr="fd00::1/64")


def rules(net, family):
    """Without the default ones."""
    return [rule for rule in net.ip(f"-{family} rule") if rule.partition(":")[0] not in ("0", "32766", "32767")]


def start(net, *described):
    """Also waits for eth0's carrier, without which routes are shown as "linkdown"."""
    net.start(*described)
    wait_for(lambda: net.call("network.device", "status", name="eth0")["carrier"])


def test_route_and_neighbor_sections(net):
    base = static("loopback", "lo", "127.0.0.1/8"), LAN
    start(
        net,
        *base,
        ("route", {"interface": "lan", "target": "10.1.0.0/16", "gateway": "10.9.0.1", "mtu": 1400, "proto": 77}),
        ("route", {"interface": "lan", "target": "10.9.0.1", "source": "10.0.0.1"}),
        ("route", {"interface": "lan", "target": "10.2.0.0/16", "gateway": "192.0.2.1", "onlink": 1, "table": 300}),
        ("route", {"interface": "lan", "target": "10.3.0.0/16", "gateway": "192.0.2.1"}),
        ("route", {"target": "10.4.0.0/16"}),
        ("route", {"target": "10.5.0.0/16", "gateway": "10.0.0.9", "metric": 7}),
        ("route", {"target": "10.6.0.0/16", "type": "blackhole"}),
        ("route6", {"interface": "lan", "target": "::/0", "gateway": "fe80::1", "source": "fd00::/64"}),
        ("neighbor", {"interface": "lan", "ipaddr": "10.0.0.7", "mac": "02:00:00:00:00:07"}),
        ("neighbor6", {"interface": "lan", "ipaddr": "fd00::7", "proxy": 1}),
    )
    assert net.ip("-4 route show table main") == [
        "10.0.0.0/24 dev eth0 proto kernel scope link src 10.0.0.1",
        "10.1.0.0/16 via 10.9.0.1 dev eth0 proto 77 mtu 1400",
        "unreachable 10.4.0.0/16 proto static scope link",
        "10.5.0.0/16 via 10.0.0.9 dev eth0 proto static metric 7",
        "blackhole 10.6.0.0/16 proto static scope link",
        "10.9.0.1 dev eth0 proto static scope link src 10.0.0.1",
    ]
    assert net.ip("route show table 300") == ["10.2.0.0/16 via 192.0.2.1 dev eth0 proto static onlink"]
    assert net.ip("-6 route show default")[0].startswith("default from fd00::/64 via fe80::1 dev eth0 proto static")
    assert net.ip("neighbor show nud permanent") == ["10.0.0.7 dev eth0 lladdr 02:00:00:00:00:07 PERMANENT"]
    assert net.ip("-6 neighbor show proxy") == ["fd00::7 dev eth0 proxy"]

    lan = net.status("lan")
    assert [route["target"] for route in lan["inactive"]["route"]] == ["10.3.0.0"]
    assert lan["neighbors"] == [{"mac": "02:00:00:00:00:07", "address": "10.0.0.7"}, {"address": "fd00::7", "proxy": 1}]

    net.reload(*base)
    assert net.ip("route show table all proto static") == []
    assert net.ip("neighbor show nud permanent") + net.ip("neighbor show proxy") == []


def test_metric_and_table_move_the_prefix_routes_and_move_them_back(net):
    def lan(**options):
        return LAN[0], LAN[1] | {"gateway": "10.0.0.9", "ip6gw": "fd00::9"} | options

    def routes():
        lines = (line.replace(" pref medium", "") for line in net.ip("route show table all dev eth0"))
        return sorted(line for line in lines if "table local" not in line and "fe80" not in line)

    start(net, lan())
    plain = routes()
    net.reload(lan(metric=5))
    assert routes() == [
        "10.0.0.0/24 proto static scope link src 10.0.0.1 metric 5",
        "default via 10.0.0.9 proto static metric 5",
        "default via fd00::9 proto static metric 5",
        "fd00::/64 proto static metric 5",
    ]
    net.reload(lan(ip4table=10, ip6table=11))
    assert [route.partition("table ")[2][:2] for route in routes()] == ["10", "10", "11", "11"]
    assert rules(net, 4) == ["10000: from 10.0.0.1 lookup 10", "20000: from all to 10.0.0.0/24 lookup 10"]
    assert rules(net, 6) == ["10000: from fd00::1 lookup 11", "20000: from all to fd00::/64 lookup 11"]
    net.reload(lan())
    assert (routes(), rules(net, 4), rules(net, 6)) == (plain, [], [])


def test_a_metric_untangles_two_default_routes(net):
    other = static("b", "eth1", "10.1.0.2/24", gateway="10.1.0.1")
    net.start(static("a", "eth0", "10.0.0.2/24", gateway="10.0.0.1"), other)
    net.reload(static("a", "eth0", "10.0.0.2/24", gateway="10.0.0.1", metric=5), other)
    assert [route.split()[2] for route in net.ip("route show default")] == ["10.1.0.1", "10.0.0.1"]


def test_losing_the_first_address_of_a_subnet_keeps_the_others_and_the_routes(net):
    net.start(puppet("wan", "eth1"))
    for hosts in (2, 3), (3,):
        net.update("wan", ipaddr=[{"ipaddr": f"10.1.0.{host}", "mask": "24"} for host in hosts], gateway="10.1.0.1")
    assert list(net.addresses("eth1")) == ["10.1.0.3/24"] and len(net.ip("route show default")) == 1


def test_offlink_and_external_addresses_and_renewed_lifetimes(net):
    net.start(puppet("wan", "eth1"))
    address = {"ipaddr": "2001:db8::2", "mask": "64", "offlink": True, "class": "isp"}
    for valid in 1000, 5000:
        net.update("wan", ip6addr=[address | {"preferred": 500, "valid": valid}])
        assert valid - 200 < net.addresses("eth1")["2001:db8::2/64"]["valid_life_time"] <= valid
    assert "updated" not in net.status("wan")
    assert net.ip("-6 route show 2001:db8::/64") == [
        "unreachable 2001:db8::/64 dev lo proto static metric 2147483647 pref medium"
    ]

    net.update("wan", ipaddr=[{"ipaddr": "10.1.0.2", "ptp": "10.1.0.1"}], address_external=True)
    assert net.addresses("eth1") == {} and net.ip("-6 route show 2001:db8::/64") == []
    assert net.status("wan")["ipv4-address"] == [{"address": "10.1.0.2", "mask": 32, "ptpaddress": "10.1.0.1"}]


def test_every_rule_selector(net):
    net.ip("rule add priority 77 lookup 77")
    configured = [
        ("rule", {"src": "10.0.0.0/8", "dest": "192.0.2.1", "tos": 16, "lookup": 300}),
        ("rule", {"mark": "0x10/0xf0", "invert": 1, "goto": 4200000000}),
        ("rule", {"uidrange": "100-200", "ipproto": "udp", "sport": "53", "dport": "1000-2000", "action": "prohibit"}),
        ("rule", {"priority": 4200000000, "lookup": "main", "suppress_prefixlength": 0}),
        ("rule6", {"in": "lan", "out": "wan", "action": "blackhole"}),
    ]
    net.start(LAN, puppet("wan", "eth1"), *configured)
    assert [rule.replace("lowdelay", "0x10") for rule in rules(net, 4)] == [
        "1: from 10.0.0.0/8 to 192.0.2.1 tos 0x10 lookup 300",
        "2: not from all fwmark 0x10/0xf0 goto 4200000000",
        "3: from all uidrange 100-200 ipproto udp sport 53 dport 1000-2000 prohibit",
        "4200000000: from all lookup main suppress_prefixlength 0",
    ]
    assert rules(net, 6) == []
    net.update("wan", ifname="eth2")
    assert rules(net, 6) == ["1: from all iif eth0 oif eth2 blackhole"]

    net.call("network.interface.wan", "down")
    net.reload(configured[0])
    assert (len(net.ip("-4 rule")), len(net.ip("-6 rule"))) == (4, 2)


def test_a_delegated_prefix_is_shared_out_renewed_and_withdrawn(net):
    net.ip("link set eth3 mtu 1400")
    net.ip("link set eth1 address 52:54:00:12:34:56")
    net.start(
        ("globals globals", {"ula_prefix": "fd00:1::/48"}),
        static("lan", "eth0", "10.0.0.1/24", ip6assign=60, ip6class="wan"),
        static("guest", "eth1", "10.1.0.1/24", ip6assign=64, ip6hint="a0", ip6ifaceid="eui64"),
        static("lab", "eth2", "10.2.0.1/24", ip6assign=64, ip6class="local", ip6ifaceid="::42"),
        puppet("wan", "eth3", ip6table=9),
    )
    # An update that comes while the LAN's "ifup" still waits for its script is told with it, as one event.
    net.expect("events", "lan", "ifup eth0")
    for valid in 9000, 90000:
        net.update("wan", ip6prefix=[f"2001:db8:0:100::/56,5000,{valid},1,2"])
        assert valid - 200 < net.addresses("eth0")["2001:db8:0:100::1/64"]["valid_life_time"] <= valid
        assert net.status("wan")["updated"] == ["prefixes"]
        # The share is news of the LAN's too, once: a renewal leaves its addresses as they were.
        net.expect("events", "lan", "ifup eth0", "ifupdate eth0 ADDRESSES")

    assert sorted(address for n in range(3) for address in net.addresses(f"eth{n}") if ":" in address) == [
        "2001:db8:0:100::1/64",
        "2001:db8:0:1a0:5054:ff:fe12:3456/64",
        "fd00:1:0:a0:5054:ff:fe12:3456/64",
        "fd00:1::42/64",
    ]
    assert net.status("wan")["ipv6-prefix"][0]["assigned"] == {
        "guest": {"address": "2001:db8:0:1a0::", "mask": 64},
        "lan": {"address": "2001:db8:0:100::", "mask": 60},
    }
    unreachable = [route.split()[1] for route in net.ip("-6 route show type unreachable")]
    assert unreachable == ["2001:db8:0:100::/56", "fd00:1::/48"]
    assert [rule for rule in rules(net, 6) if "eth0" in rule] == [
        "90000: from 2001:db8:0:100::/60 iif eth0 lookup 9",
        "4200000000: from 2001:db8:0:100::/60 iif eth0 unreachable",
    ]
    net.sandbox.wait_for("cat /proc/sys/net/ipv6/conf/eth0/mtu", "1400")

    net.update("wan")
    old = net.addresses("eth0")["2001:db8:0:100::1/64"]
    assert old["preferred_life_time"] == 0 and 7000 < old["valid_life_time"] <= 7200
    assert rules(net, 6) == [] and net.status("lan")["ipv6-prefix-assignment"] == []
    net.expect("events", "lan", "ifup eth0", *["ifupdate eth0 ADDRESSES"] * 2)


def test_a_share_keeps_the_smaller_ipv6_mtu_of_its_uplink_once_the_kernel_uses_the_link(net):
    """The kernel sets the IPv6 MTU to the link's when it starts to use the link, which a dormant link (one that waits
    to be authorised) does only when told, long after its carrier came and its addresses were installed."""
    net.ip("link add far4 up type veth peer name eth4")
    for command in "eth3 mtu 1400", "eth2 mtu 1300", *(f"eth{n} mode dormant" for n in (0, 1, 4)):
        net.ip(f"link set {command}")
    net.start(
        static("lan", "eth0", "10.0.0.1/24", ip6assign=64),
        static("guest", "eth1", "10.1.0.1/24", ip6assign=64, mtu6=1450),  # the administrator's own wins
        static("lab", "eth2", "10.2.0.1/24", ip6assign=64),  # already smaller, and never raised
        static("iot", "eth4", "10.4.0.1/24"),
        static("iot6", "@iot", "10.5.0.1/24", ip6assign=64),  # on an alias
        puppet("wan", "eth3"),
    )
    net.update("wan", ip6prefix=["2001:db8:0:100::/56,5000,9000"])

    def ipv6_mtus():
        return net.sandbox.run("cat /proc/sys/net/ipv6/conf/eth[0124]/mtu").out.split()

    wait_for(lambda: ipv6_mtus() == ["1400", "1450", "1300", "1400"], "the shares' MTUs")
    for n in 0, 1, 4:
        net.ip(f"link set eth{n} state up")
    # The daemon hears of the cables' loss after it has heard that the kernel uses the links.
    for n in 0, 1, 4:
        net.ip(f"link set far{n} down")
    wait_for(lambda: not any(net.call("network.device", "status", name=f"eth{n}")["carrier"] for n in (0, 1, 4)))
    assert ipv6_mtus() == ["1400", "1450", "1300", "1400"]


def test_shares_keep_their_ipv6_mtu_when_the_kernel_resets_it_with_the_link_mtu(net):
    """The kernel sets the IPv6 MTU to the link's whenever the link's MTU changes, as a bridge's does when its smallest
    port leaves. A drop in the uplink's own is followed too."""
    net.ip("link add far4 up type veth peer name eth4")
    for command in "eth3 mtu 1400", "eth0 mtu 1300", "eth2 mtu 1300":
        net.ip(f"link set {command}")
    net.start(
        ("device", {"name": "br-lan", "type": "bridge", "ports": ["eth0", "eth1"]}),
        ("device", {"name": "br-guest", "type": "bridge", "ports": ["eth2", "eth4"], "mtu6": 1290}),
        static("lan", "br-lan", "10.0.0.1/24", ip6assign=64),
        static("guest", "br-guest", "10.1.0.1/24", ip6assign=64),  # the administrator's own wins
        puppet("wan", "eth3"),
    )
    net.update("wan", ip6prefix=["2001:db8:0:100::/56,5000,9000"])

    def ipv6_mtus():
        return [net.sandbox.run(f"cat /proc/sys/net/ipv6/conf/br-{name}/mtu").out.strip() for name in ("lan", "guest")]

    wait_for(lambda: ipv6_mtus() == ["1300", "1290"], "the bridges' own MTUs")
    for n in 0, 2:
        net.ip(f"link del far{n}")
    assert net.sandbox.read("/sys/class/net/br-lan/mtu") == "1500\n"
    wait_for(lambda: ipv6_mtus() == ["1400", "1290"], "the uplink's MTU and the administrator's")

    net.ip("link set eth3 mtu 1350")
    wait_for(lambda: ipv6_mtus() == ["1350", "1290"], "the uplink's smaller MTU")


def test_a_reload_keeps_a_random_address_and_follows_delegate_and_the_local_prefix(net):
    def configuration(local, delegate):
        source = static("wan", "eth1", "10.1.0.1/24", ip6prefix="2001:db8::/56", delegate=delegate)
        lan = static("lan", "eth0", "10.0.0.1/24", ip6assign=64, ip6ifaceid="random")
        return ("globals globals", {"ula_prefix": local}), lan, source

    def assigned():
        return [share["local-address"]["address"] for share in net.status("lan")["ipv6-prefix-assignment"]]

    net.start(*configuration("fd00:1::/48", 0))
    (local,) = assigned()
    assert local.startswith("fd00:1:") and len(local) > len("fd00:1::ffff")
    net.reload(*configuration("fd00:1::/48", 1))
    delegated, kept = assigned()
    assert kept == local and delegated.startswith("2001:db8:")
    net.reload(*configuration("fd00:1::/65", 1))
    assert assigned() == [delegated] and net.ip("-6 route show fd00:1::/48") == []


def test_the_resolver_file(net):
    net.start(
        static("lan", "eth0", "10.0.0.1/24", dns=["fe80::53", "no address"], dns_search="home", dns_metric=10),
        puppet("private", "eth1", dns="10.1.0.53", peerdns=0, defaultroute=0, metric=5),
        puppet("wan", "eth2"),
        static("boxed", "eth3", "10.3.0.1/24", dns="10.3.0.53", jail="box"),
    )
    lease = {"ipaddr": [{"ipaddr": "10.1.0.2", "mask": "24"}], "gateway": "10.1.0.1", "dns": ["192.0.2.1"]}
    net.update("private", **lease)
    net.update("wan", dns=["192.0.2.2"], dns_search=["isp"])
    assert net.sandbox.read(RESOLVER_FILE).splitlines() == [
        *("# Interface wan", "nameserver 192.0.2.2", "search isp"),
        *("# Interface private", "nameserver 10.1.0.53"),
        *("# Interface lan", "nameserver fe80::53%eth0", "search home"),
    ]
    inactive = net.status("private")["inactive"]
    assert inactive["dns-server"] == ["192.0.2.1"] and inactive["route"][0]["mask"] == 0
    assert net.ip("route show default") == []

    written = net.sandbox.path(RESOLVER_FILE).stat()
    net.update("private", **lease)
    net.call("network.interface.boxed", "up")
    assert net.sandbox.path(RESOLVER_FILE).stat().st_mtime_ns == written.st_mtime_ns
    assert net.sandbox.read("/tmp/resolv.conf-box.d/resolv.conf.auto") == "# Interface boxed\nnameserver 10.3.0.53\n"


def test_sockets_may_serve_the_devices_of_a_vrf(net):
    def accepted():
        return net.sandbox.run("cat /proc/sys/net/ipv4/tcp_l3mdev_accept /proc/sys/net/ipv4/udp_l3mdev_accept").out.split()

    net.start(("globals globals", {"tcp_l3mdev": "1", "udp_l3mdev": "yes"}), LAN)
    assert accepted() == ["1", "0"]  # only "1" turns it on
    net.reload(("globals globals", {"udp_l3mdev": "1"}), LAN)
    assert accepted() == ["1", "1"]  # what is not set stays as it is
