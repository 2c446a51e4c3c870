"""dnsmasq from the configuration store: ISC's client, dig and curl on the LAN, Kea as a rival, dnsmasq as the upstream."""

import ipaddress
import json

import pytest

from tests.support import wait_for

ROUTER, FIXED, FIXED_MAC = "192.168.1.1", "192.168.1.77", "02:00:00:00:00:77"
CLIENT = 'send host-name "pool-pc";\nrequest subnet-mask, routers, domain-name-servers, ntp-servers;\n'
DIG = f"dig +short +timeout=2 +tries=1 @{ROUTER}"

HOSTS = f"""
config host
	option name 'fixed'
	option mac '{FIXED_MAC}'
	option ip '{FIXED}'
	option tag 'lab'

config tag 'lab'
	list dhcp_option '42,{ROUTER}'
"""

# DUID-LL of 02:00:00:00:00:78, in hexadecimal and as ISC's client writes it.
SIX_DUID = "00030001020000000078"
SIX_DUID_TEXT = "".join(f"\\{byte:03o}" for byte in bytes.fromhex(SIX_DUID))

EVENTS = '#!/bin/sh\necho "$ACTION $IPADDR $HOSTNAME" >>/tmp/dhcp-events\n'

KEA = {
    "Dhcp4": {
        "interfaces-config": {"interfaces": ["eth0"]},
        "lease-database": {"type": "memfile", "persist": False},
        "subnet4": [{"id": 1, "subnet": "192.168.1.0/24", "pools": [{"pool": "192.168.1.200 - 192.168.1.210"}]}],
    }
}


def configuration(router):
    return router.run("cat /var/etc/dnsmasq.conf.*").out.splitlines()


def ranges(router):
    return [line for line in configuration(router) if line.startswith("dhcp-range=")]


def lease(host):
    host.run("dhclient -1 -cf /tmp/dhclient.conf -lf /tmp/leases -pf /tmp/dhclient.pid eth0")
    return host.read("/tmp/leases")


@pytest.fixture(scope="module")
def served(router):
    router.write("/etc/hotplug.d/dhcp/50-lab", EVENTS, 0o755)
    router.write("/tmp/tftp/hello", "over tftp\n")
    router.run("cat >>/etc/config/dhcp", input=HOSTS)
    router.run("uci set dhcp.@dnsmasq[0].enable_tftp=1 && uci set dhcp.@dnsmasq[0].tftp_root=/tmp/tftp && uci commit dhcp")
    router.run("/etc/init.d/dnsmasq restart")
    wait_for(lambda: ranges(router), "a pool")
    return router


def test_leases_names_events_and_tftp(served, lab, lan_host):
    pool, fixed = lab.lan.host(), lab.lan.host(mac=FIXED_MAC)
    for host in pool, fixed:
        host.write("/tmp/dhclient.conf", CLIENT)

    given = lease(pool)
    address = given.split("fixed-address ")[1].split(";")[0]
    assert address.startswith("192.168.1.") and 100 <= int(address.rsplit(".", 1)[1]) < 250
    assert f"fixed-address {FIXED};" in lease(fixed) and f"option ntp-servers {ROUTER};" in fixed.read("/tmp/leases")
    assert "ntp-servers" not in given

    assert lan_host.run(f"{DIG} pool-pc.lan").out == address
    assert lan_host.run(f"{DIG} fixed.lan").out == FIXED
    served.wait_for("cat /tmp/dhcp-events", f"add {address} pool-pc")
    pool.run("dhclient -r -cf /tmp/dhclient.conf -lf /tmp/leases -pf /tmp/dhclient.pid eth0")
    served.wait_for("cat /tmp/dhcp-events", f"remove {address}")

    assert lan_host.run(f"curl -sS tftp://{ROUTER}/hello").out == "over tftp"


def test_advertisements_and_a_dhcpv6_lease_by_host_id(served, lab):
    six = f"config host\n\toption name six\n\toption duid {SIX_DUID}\n\toption hostid 0x78\n"
    served.run("[ ! -x /etc/init.d/dorozo ] || { /etc/init.d/dorozo stop; /etc/init.d/dorozo disable; }")
    # The IPv6 server's first boot leaves DHCPv6 off on the LAN, which would leave dnsmasq advertising only.
    modes = "uci set dhcp.lan.ra=server && uci set dhcp.lan.dhcpv6=server"
    served.run(f"cat >>/etc/config/dhcp && {modes} && uci commit dhcp", input=six)
    served.run("/etc/init.d/dnsmasq reload")
    assert f"dhcp-host=id:{bytes.fromhex(SIX_DUID).hex(':')},[::0:78],six" in configuration(served)

    address = served.run(". /lib/functions/network.sh; network_get_ipaddr6 a lan; echo $a").out
    network = ipaddress.ip_interface(f"{address}/64").network
    host = lab.lan.host()
    host.wait_for("rdisc6 -1 -w 2000 eth0", f"{network}")

    host.write("/tmp/leases6", f'default-duid "{SIX_DUID_TEXT}";\n')
    host.run("dhclient -6 -1 -lf /tmp/leases6 -pf /tmp/dhclient6.pid eth0")
    assert f"iaaddr {network.network_address + 0x78} " in host.read("/tmp/leases6")


def test_a_rival_server_keeps_the_pool_closed_unless_forced(served, lan_host):
    lan_host.write("/etc/kea/lab.conf", json.dumps(KEA))
    kea = lan_host.start("mkdir -p /run/kea /var/run/kea; exec kea-dhcp4 -c /etc/kea/lab.conf").wait_for_output("STARTED")

    served.run("/etc/init.d/dnsmasq restart")
    served.wait_for("rirudar -e 'found already running'", "refusing to start, use 'option force 1' to override")
    assert not ranges(served)
    served.run("uci set dhcp.lan.force=1 && uci commit dhcp && /etc/init.d/dnsmasq reload")
    wait_for(lambda: ranges(served), "the forced pool")

    kea.stop()
    served.run("uci delete dhcp.lan.force && uci commit dhcp && /etc/init.d/dnsmasq restart")


def test_forwarding_rebinding_redirection_and_sets(served, lan_host, wan_host):
    upstream = wan_host.start(
        "dnsmasq --no-daemon --log-queries --no-resolv --no-hosts --bind-interfaces --listen-address=198.51.100.1"
        " --address=/example.com/198.18.0.5 --address=/inside.example.net/192.168.7.7"
    )
    static = "198.51.100.2", "255.255.255.0", "198.51.100.1", "198.51.100.1"
    settings = "".join(f"set network.wan.{k}={v}\n" for k, v in zip(("ipaddr", "netmask", "gateway", "dns"), static))
    served.run("uci batch && uci commit network && reload_config", input="set network.wan.proto=static\n" + settings)
    served.wait_for("nslookup -type=a www.example.com 127.0.0.1", "198.18.0.5")
    assert lan_host.run(f"{DIG} www.example.com").out == "198.18.0.5"

    assert "192.168.7.7" not in lan_host.run(f"{DIG} inside.example.net").out
    upstream.wait_for_output("inside.example.net is 192.168.7.7")

    # Nobody is at that address: the router answers in its place.
    assert lan_host.run("dig +short +timeout=2 +tries=1 @203.0.113.99 www.example.com").out == "198.18.0.5"

    served.run("nft add set inet ve4 lab_v4 '{ type ipv4_addr; }'")
    sets = "config ipset\n\tlist name lab_v4\n\tlist domain example.com\n"
    served.run("cat >>/etc/config/dhcp && /etc/init.d/dnsmasq reload", input=sets)
    assert "nftset=/example.com/4#inet#ve4#lab_v4" in configuration(served)
    served.wait_for("nslookup -type=a set.example.com 127.0.0.1 >/dev/null; nft list set inet ve4 lab_v4", "198.18.0.5")


def test_the_uplink_gets_no_answer_at_any_router_address(served, lab, lan_host):
    uplink = "198.51.100.2", "2001:db8::2"
    settings = "set network.wan.proto=static\nset network.wan.netmask=255.255.255.0\n"
    settings += f"set network.wan.ipaddr={uplink[0]}\nset network.wan.ip6addr={uplink[1]}/64\n"
    served.run("uci batch && uci commit network && reload_config", input=settings)
    served.wait_for("ip -o address show dev eth1", uplink[1])
    served.wait_for("nft list table inet dnsmasq", "DNSMASQ HIJACK")

    name = served.run("awk '$1 == \"192.168.1.1\" { print $2; exit }' /tmp/hosts/dhcp.*").out
    # The uplink's change reloads the DNS server, which may still be on its way, with its redirect, after the old rule.
    lan_host.wait_for(f"dig +short +timeout=2 +tries=1 @203.0.113.99 {name}", ROUTER)

    scanner = lab.wan.host("198.51.100.3/24", "2001:db8::3/64")
    listed = json.loads(served.run("ip -j address show").out)
    addresses = [
        (entry["local"], link["ifname"])
        for link in listed
        if link["ifname"] != "lo"
        for entry in link["addr_info"]
        if not entry["local"].startswith("fe80:") or link["ifname"] == "eth1"
    ]
    assert {ROUTER, *uplink} <= {address for address, _ in addresses}
    for address, device in addresses:
        six = ":" in address
        if ipaddress.ip_address(address).is_link_local:
            target = f"{address}%eth0"
        else:
            target = address
            if device != "eth1":
                scanner.run(f"ip {'-6 ' if six else ''}route replace {address} via {uplink[six]}")
        scan = scanner.run(f"nmap -n -Pn -sU -p 53 --max-retries 2 {'-6 ' if six else ''}{target}").out
        [state] = [line.split()[1] for line in scan.splitlines() if line.startswith("53/udp ")]
        assert state != "open", (address, scan)
