"""The IPv6 server on the default LAN: advertisements, leases, delegations and names for the hosts there."""

import pytest

# Options in the order that an advertisement carries them.
RA_OPTIONS = "1,5,3,3,25,31,38,144,7,37"
CLIENT = "-lf /tmp/client.leases -pf /tmp/client.pid -sf /bin/true"


@pytest.fixture(scope="module")
def served(router):
    """The LAN with a global /56 as well as its unique-local /60, and DHCPv6 with the options of a rich LAN."""
    router.run("""set -e
        uci set network.lan.ip6addr=2001:db8:100::1/56
        uci set dhcp.lan.dhcpv6=server
        uci add_list dhcp.lan.ra_flags=managed-config
        uci add_list dhcp.lan.ra_flags=other-config
        uci set dhcp.lan.ra_default=1
        uci set dhcp.lan.ra_pref64=64:ff9b::/96
        uci add_list dhcp.lan.dnr='10 dns.lan 2001:db8:100::1 alpn=dot port=853'
        uci set dhcp.lan.captive_portal_uri=https://portal.lan/
        uci commit
        reload_config
    """)
    router.wait_for("ip -6 address show dev br-lan", "2001:db8:100::1/56")
    router.wait_for("ubus call dhcp ipv6ra", "2001:db8:100::")
    return router


def test_the_server_runs_quietly_after_the_first_boot(router):
    router.wait_for("pidof dorozo")
    assert router.run("uci get dhcp.dorozo.leasefile; uci get dhcp.lan.ra; uci get dhcp.wan.ignore").out == (
        "/tmp/dorozo.leases\nserver\n1"
    )
    log = router.run("rirudar -e dorozo").out
    assert "daemon.err" not in log and "daemon.crit" not in log, log


def test_a_lan_host_sees_the_unique_local_prefix(router, lan_host):
    ula = router.run("uci get network.globals.ula_prefix").out.split("::")[0]
    shown = lan_host.wait_for("rdisc6 -1 -w 3000 eth0", f"Prefix                   : {ula}").out
    assert "Source link-layer address: " + router.macs[0].upper() in shown
    [prefix] = router.ubus("dhcp", "ipv6ra")["interfaces"]["br-lan"]
    assert prefix["prefix"].startswith(ula) and prefix["length"] == 64 and not prefix["stale"]


def test_tshark_decodes_every_option_of_an_advertisement(served, lab, lan_host):
    with lab.lan.capture("icmp6") as capture:
        lan_host.run("rdisc6 -1 -w 3000 eth0")
        [[types, malformed]] = capture.wait_for("icmpv6.type == 134", "icmpv6.opt.type", "_ws.malformed")[:1]
    assert (types, malformed) == (RA_OPTIONS, "")


def test_a_host_binds_an_address_and_a_prefix_and_is_reached_inside_it(served, lan_host):
    lan_host.write("/tmp/client.conf", 'send fqdn.fqdn "laptop";\n')
    lan_host.run(f"dhclient -6 -1 -N -P -cf /tmp/client.conf {CLIENT} eth0", timeout=90)
    lease = lan_host.read("/tmp/client.leases")
    assert "iaaddr 2001:db8:100::" in lease and "iaprefix 2001:db8:100:4::/62" in lease, lease

    [device] = served.ubus("dhcp", "ipv6leases")["device"].values()
    kinds = sorted("ipv6-addr" in lease and "na" or "pd" for lease in device["leases"])
    assert kinds == ["na", "pd"]
    assert {lease["hostname"] for lease in device["leases"]} == {"laptop"}

    # The name is in the DNS forwarder, and a host inside the delegation gets its answers back.
    served.wait_for("cat /tmp/hosts/dorozo.hosts.lan", "laptop.lan")
    assert "2001:db8:100::" in lan_host.wait_for("dig +short AAAA laptop.lan @192.168.1.1", "2001:db8:100::").out
    lan_host.run("ip -6 address add 2001:db8:100:4::1/128 dev lo")
    lan_host.wait_for("ping -6 -c 1 -W 2 -I 2001:db8:100:4::1 2001:db8:100::1")

    lan_host.run(f"dhclient -6 -r -N -P -cf /tmp/client.conf {CLIENT} eth0", timeout=90)
    served.wait_for("cat /tmp/dorozo.leases; echo end", "end")
    assert served.read("/tmp/dorozo.leases") == ""


def test_a_static_lease_by_mac_gives_its_host_id(served, lan_host):
    mac = lan_host.read("/sys/class/net/eth0/address").strip()
    served.run(f"""set -e
        uci add dhcp host >/dev/null
        uci set dhcp.@host[-1].mac={mac}
        uci set dhcp.@host[-1].hostid=99
        uci set dhcp.@host[-1].name=fixed
        uci commit dhcp
        reload_config
    """)
    # The reload comes a moment after the edit.
    lan_host.wait_for(f"rm -f /tmp/client.leases; dhclient -6 -1 -D LL {CLIENT} eth0; cat /tmp/client.leases",
                      "iaaddr 2001:db8:100::99 ")
    served.wait_for("cat /tmp/hosts/dorozo.hosts.lan", "2001:db8:100::99\tfixed.lan\tfixed")


def test_each_advertisement_is_one_send_and_the_route_table_is_read_only_when_needed(served, lab, lan_host):
    def traced():
        """The sizes of the advertisements sent and seen, and whether the route table was read meanwhile."""
        # The service manager's pid, not pidof's: a lease trigger just forked is a dorozo too until its exec.
        pid = served.ubus("service", "list", name="dorozo")["dorozo"]["instances"]["instance1"]["pid"]
        table = served.run(f"ls -l /proc/{pid}/fd | grep ipv6_route").out.split()[-3]
        tracer = served.start(f"exec strace -qq -e trace=sendmsg,pread64 -e signal=none -o /tmp/trace -p {pid}")
        served.wait_for(f"grep -q TracerPid:.[1-9] /proc/{pid}/status && echo attached", "attached")
        with lab.lan.capture("icmp6") as capture:
            for _ in range(3):
                lan_host.run("rdisc6 -1 -w 3000 eth0")
            capture.wait_for("icmpv6.type == 134")
            seen = {int(size) for [size] in capture.fields("icmpv6.type == 134", "ipv6.plen")}
        tracer.stop()
        calls = served.read("/tmp/trace").splitlines()
        served.run("rm /tmp/trace")
        sends = [call for call in calls if call.startswith("sendmsg(") and "htons(0)" in call]
        assert all("msg_iovlen=1" in call for call in sends), sends
        sent = {int(call.rsplit("= ", 1)[1]) for call in sends}
        return sent, seen, any(call.startswith(f"pread64({table},") for call in calls)

    sent, seen, read_routes = traced()
    assert seen <= sent and not read_routes

    served.run("uci set dhcp.lan.ra_default=0; uci commit dhcp; /etc/init.d/dorozo restart")
    served.wait_for("[ $(pidof dorozo | wc -w) = 1 ] && echo one", "one")
    sent, seen, read_routes = traced()
    assert seen <= sent and read_routes


def test_dhcpcd_binds_an_address_and_a_prefix(served, lab):
    host = lab.lan.host()
    host.write("/tmp/dhcpcd.conf", "ipv6only\nnoipv6rs\nia_na 1\nia_pd 2 -\nscript /bin/true\n")
    host.run("dhcpcd -1 -B -t 60 -f /tmp/dhcpcd.conf eth0", timeout=90)

    def held():
        [device] = served.ubus("dhcp", "ipv6leases")["device"].values()
        return sorted(("ipv6-addr" in lease and "address" or "prefix") for lease in device["leases"]
                      if "bound" in lease["flags"])

    assert held().count("address") >= 1 and held().count("prefix") >= 1
