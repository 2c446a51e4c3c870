"""The protocol library and the DHCP and PPP handlers: what they send to the network manager."""

import json

import pytest

from tests.scripts.script_support import Bus, configure, record_calls

LIBRARY = ". /lib/zuvidi/zuvidi-proto.sh\n"


@pytest.fixture
def manager(sandbox):
    sandbox.stub("/sbin/udhcpc", "")
    sandbox.stub("/sbin/modprobe", "")
    sandbox.stub("za3", "echo uplink")
    sandbox.run("rm -rf /etc/ppp/ip-up.d /etc/ppp/ip-down.d")
    bus = Bus(sandbox)
    sandbox.run("sed -i '2i [ \"$1\" != -S ] || shift' /usr/local/sandbox/ubus")
    return bus


def messages(manager):
    return [message for _, _, message in manager.take_calls()]


def handle(sandbox, script, protocol, action, options, **environment):
    assignments = [f"{name}={value}" for name, value in environment.items()]
    command = ["env", *assignments, f"./{script}", protocol, action, "wan", json.dumps(options), "lo"]
    sandbox.run("sh", "-c", 'cd /lib/zuvidi/proto && exec "$@"', "-", *command)


def call_script(sandbox, *command, **environment):
    return sandbox.run("env", *(f"{name}={value}" for name, value in environment.items()), *command)


def test_an_update_carries_every_list(sandbox, manager):
    sandbox.run(LIBRARY + """
        proto_init_update tun0 1 0
        proto_add_ipv4_address 10.0.0.1 24 "" 10.0.0.2
        proto_add_ipv6_address 2001:db8::1 64 10 4294967295 1 wan6
        proto_add_ipv4_route 10.1.0.0 "" 10.0.0.2 10.0.0.1 5
        proto_add_ipv6_route :: 0 fe80::1 512 1800 2001:db8::/56 main
        proto_add_ipv6_prefix 2001:db8:1::/48 200
        proto_add_ipv6_prefix 2001:db8:2::/48 200 100
        proto_add_ipv6_prefix 2001:db8:3::/48,1,2,class=a
        proto_add_dns_search '*'
        proto_add_ipv6_neighbor fe80::2 02:00:00:00:00:02 0 1
        proto_add_tunnel; json_add_string mode sit
        proto_add_host_dependency wan 192.0.2.1
        proto_send_update wan
        proto_init_update '*' 0; proto_send_update wan
    """)
    assert messages(manager) == [
        {"action": 6, "host": "192.0.2.1", "interface": "wan"},
        {
            "action": 0, "ifname": "tun0", "link-up": True, "address-external": False, "keep": False, "interface": "wan",
            "tunnel": {"mode": "sit"},
            "ipaddr": [{"ipaddr": "10.0.0.1", "mask": "24", "ptp": "10.0.0.2"}],
            "ip6addr": [{"ipaddr": "2001:db8::1", "mask": "64", "preferred": 10, "valid": 4294967295, "offlink": True,
                         "class": "wan6"}],
            "routes": [{"target": "10.1.0.0", "netmask": "", "gateway": "10.0.0.2", "metric": 5, "source": "10.0.0.1"}],
            "routes6": [{"target": "::", "netmask": "0", "gateway": "fe80::1", "metric": 512, "valid": 1800,
                         "table": "main", "source": "2001:db8::/56"}],
            "ip6prefix": ["2001:db8:1::/48,200,200", "2001:db8:2::/48,100,200", "2001:db8:3::/48,1,2,class=a"],
            "dns_search": ["*"],
            "neighbor6": [{"ipaddr": "fe80::2", "mac": "02:00:00:00:00:02", "proxy": False, "router": True}],
        },
        {"action": 0, "link-up": False, "keep": False, "interface": "wan"},
    ]


def test_each_protocol_of_a_dump_starts_without_flags(sandbox):
    dump = sandbox.run(LIBRARY + """
        init_proto '' dump
        proto_a_init_config() { lasterror=1 no_device=1; proto_config_add_array 'x:list(string)'; }
        add_protocol a; add_protocol b
    """)
    first, second = map(json.loads, dump.out.splitlines())
    assert (first["config"], first["lasterror"], first["no-device"]) == ([["x:list(string)", 1]], True, True)
    assert [key for key, value in second.items() if value] == ["name"]


DHCP_CLIENT = "udhcpc -p /var/run/udhcpc-lo.pid -s /lib/zuvidi/dhcp.script -f -t 0 -i lo".split()


@pytest.mark.parametrize("options, arguments, environment", [
    ({}, ["-x", "hostname:box", "-x", "0x3d:ff000000010004ab", "-R", "-O", "121"], []),
    ({"hostname": "*", "clientid": "01:02", "norelease": True, "classlessroute": False}, ["-x", "0x3d:0102"], []),
    (
        {"ipaddr": "10.0.0.9/24", "hostname": "*", "vendorid": "a 'b", "clientid": "1", "defaultreqopts": False,
         "broadcast": True, "reqopts": "42 *", "sendopts": ["0x4d:'x y'"], "zone": "z", "delegate": False},
        ["-r", "10.0.0.9", "-V", "a 'b", "-x", "0x3d:1", "-o", "-B", "-R", "-O", "42", "-O", "*", "-x", "0x4d:'x y'",
         "-O", "121"],
        ["ZONE=z", "IFACE6RD_DELEGATE=0"],
    ),
])
def test_the_dhcp_command_line(sandbox, manager, options, arguments, environment):
    sandbox.run("hostname box")
    configure(sandbox, "network", "globals\n dhcp_default_duid=0004ab")
    handle(sandbox, "dhcp.sh", "dhcp", "setup", options)
    [message] = messages(manager)
    assert (message["command"], message["env"]) == (DHCP_CLIENT + arguments, environment + ["INTERFACE=wan"])


def test_a_lease_becomes_an_update(sandbox, manager):
    sandbox.write("/etc/udhcpc.user.d/hook", 'echo "hook $1 $ip"; exit 1')
    result = call_script(
        sandbox, "/lib/zuvidi/dhcp.script", "bound", INTERFACE="wan", ip="10.0.0.9", subnet="255.255.254.0",
        router="10.0.1.1 10.0.2.1", staticroutes="172.16.0.0/12 0.0.0.0", dns="10.0.0.53", domain="/* example.org",
        opt4="0a0000010a0000ff", lease=60, ip6rd="8 32 2001:db8:: 192.0.2.1", MTU6RD=1400)
    update, tunnel = messages(manager)

    assert result.out == "hook bound 10.0.0.9"
    assert update["ipaddr"] == [{"ipaddr": "10.0.0.9", "mask": "255.255.254.0"}]
    assert [(route["target"], route["netmask"], route.get("gateway")) for route in update["routes"]] == [
        ("0.0.0.0", "0", "10.0.1.1"), ("10.0.2.1", "32", None), ("0.0.0.0", "0", "10.0.2.1"), ("172.16.0.0", "12", "0.0.0.0")]
    assert update["dns_search"] == ["/*", "example.org"]
    assert update["data"] == {"timeserver": "10.0.0.1 10.0.0.255", "leasetime": 60}
    assert tunnel == {"name": "wan_6", "ifname": "@wan", "proto": "6rd", "peeraddr": "192.0.2.1", "ip4prefixlen": 8,
                      "ip6prefix": "2001:db8::", "ip6prefixlen": 32, "tunlink": "wan", "zone": "uplink", "mtu": "1400"}


def test_the_stand_alone_script_replaces_the_default_route(sandbox):
    sandbox.run("/usr/bin/ip link add eth0 up type veth peer name old && ip link set old up &&"
                "ip address add 192.0.2.2/24 dev old && ip route add default via 192.0.2.1")
    for event in "bound", "renew":
        call_script(sandbox, "/usr/share/udhcpc/default.script", event, interface="eth0", ip="10.0.0.9",
                    subnet="255.255.255.0", router="0.0.0.0 10.0.0.1", staticroutes="10.5.0.0/16 10.0.0.2")
    routes = json.loads(sandbox.run("/usr/bin/ip -j route").out)
    assert [(route["dst"], route["gateway"]) for route in routes if "gateway" in route] == [
        ("default", "10.0.0.1"), ("10.5.0.0/16", "10.0.0.2")]


UP_AND_DOWN = ("ip-up-script /lib/zuvidi/ppp-up {} ip-down-script /lib/zuvidi/ppp-down {}")
WITH_IPV6 = UP_AND_DOWN.format("ipv6-up-script /lib/zuvidi/ppp6-up", "ipv6-down-script /lib/zuvidi/ppp-down")
WITHOUT_IPV6 = UP_AND_DOWN.format("", "")


@pytest.mark.parametrize("protocol, options, expected", [
    ("pppoe", {"ac": "ac1", "padi_timeout": 3, "reqprefix": "56", "peerdns": False},
     "pppoe-wan lcp-echo-interval 1 lcp-echo-failure 5 lcp-echo-adaptive +ipv6 set AUTOIPV6=1 set REQPREFIX=56"
     f" set PEERDNS=0 nodefaultroute usepeerdns maxfail 1 {WITH_IPV6} mtu 1492 mru 1492"
     " plugin pppoe.so rp_pppoe_ac ac1 pppoe-padi-timeout 3 nic-lo"),
    ("ppp", {"device": "/dev/ttyS1", "keepalive": "3", "keepalive_adaptive": False, "ipv6": "1", "reqprefix": "56",
             "persist": True, "holdoff": 9, "pppname": "it's", "pppd_options": "debug *"},
     "it's lcp-echo-interval 5 lcp-echo-failure 3 +ipv6 nodefaultroute usepeerdns persist maxfail 0 holdoff 9"
     f" {WITH_IPV6} /dev/ttyS1 debug *"),
    ("pppoa", {"keepalive": "0", "ipv6": "0", "persist": False, "demand": 60, "atmdev": 1, "encaps": "vc",
               "unnumbered": "lan"},
     "pppoa-wan 10.2.0.1: noipv6 defaultroute defaultroute-metric 65535 usepeerdns"
     " active-filter outbound and not icmp[0] != 8 and not"
     f" tcp[13] & 4 != 0 demand idle 60 nopersist maxfail 1 {WITHOUT_IPV6} plugin pppoatm.so 1.8.35 vc-encaps"),
    ("pptp", {"keepalive": "0", "ipv6": "0", "server": "vpn"},
     f"pptp-wan noipv6 nodefaultroute usepeerdns maxfail 1 {WITHOUT_IPV6}"
     " plugin pptp.so pptp_server vpn file /etc/ppp/options.pptp"),
])
def test_the_ppp_command_line(sandbox, manager, protocol, options, expected):
    sandbox.write("/usr/lib/pppd/0/pptp.so", "")
    sandbox.stub("resolveip", "echo 192.0.2.1")
    subnets = [("10.0.0.1", 32), ("10.1.0.1", 16), ("10.2.0.1", 24), ("10.3.0.1", 32), ("10.4.0.1", 8)]
    manager.set_interfaces({"interface": "lan", "ipv4-address": [{"address": a, "mask": m} for a, m in subnets]})

    handle(sandbox, "ppp.sh", protocol, "setup", options)
    assert " ".join(messages(manager)[-1]["command"]).split() == f"/usr/sbin/pppd nodetach ipparam wan ifname {expected}".split()


def test_an_unnumbered_link_without_an_address_does_not_dial(sandbox, manager):
    handle(sandbox, "ppp.sh", "pppoe", "setup", {"unnumbered": "lan"})
    assert [message["action"] for message in messages(manager)] == [6, 4]


def test_credentials_reach_pppd_through_a_private_file(sandbox, manager):
    name = 'a "b\\ #c\' $x\nnoauth'
    handle(sandbox, "ppp.sh", "pppoe", "setup", {"username": name, "password": "secret"})
    command = messages(manager)[0]["command"]
    file = command[command.index("file") + 1]

    assert "secret" not in command
    assert sandbox.run(f"stat -c %a {file} $(dirname {file})").out.split() == ["600", "700"]
    sandbox.run("mount -t tmpfs none /dev && : >/dev/null && : >/dev/ppp")
    sandbox.write("/etc/ppp/options", "")
    understood = sandbox.run("/usr/sbin/pppd", "logfd", "2", "file", file, "notty", "dryrun").stderr
    assert r"""user a \"b\\ #c' $x\nnoauth""" + "\t" in understood

    handle(sandbox, "ppp.sh", "pppoe", "teardown", {})
    assert not sandbox.path(file).exists()


@pytest.mark.parametrize("status, options, error, blocks", [
    (0, {}, None, False), ("", {}, "USER_REQUEST", False), (2, {}, "OPTION_ERROR", True), (99, {}, "UNKNOWN_ERROR", False),
    (19, {}, "AUTH_TOPEER_FAILED", False), (19, {"authfail": True}, "AUTH_TOPEER_FAILED", True),
])
def test_teardown_reports_why_pppd_ended(sandbox, manager, status, options, error, blocks):
    handle(sandbox, "ppp.sh", "pppoe", "teardown", options, ERROR=status)
    sent = [(message["action"], message.get("error")) for message in messages(manager)]
    assert sent == [(3, [error])] * bool(error) + [(4, None)] * blocks + [(2, None)]


def test_pppd_reports_its_link(sandbox, manager):
    arguments = ["ppp0", "eth1", "0", "", "", "wan"]
    sandbox.write("/etc/ppp/ip-up.d/hook", '#!/bin/sh\necho "hook $6"', 0o755)
    result = call_script(sandbox, "/lib/zuvidi/ppp-up", *arguments, IFNAME="ppp0", IPLOCAL="10.0.0.2",
                         IPREMOTE="10.0.0.1", DNS1="10.0.0.53", DNS2="10.0.0.53")
    call_script(sandbox, "/lib/zuvidi/ppp6-up", *arguments, IFNAME="ppp0", LLLOCAL="fe80::2", AUTOIPV6=1, PEERDNS=0,
                NOSOURCEFILTER=1)
    ipv4, ipv6, dynamic = messages(manager)

    assert result.out == "hook wan"
    assert ipv4 == {"action": 0, "ifname": "ppp0", "link-up": True, "address-external": True, "keep": True,
                    "ipaddr": [{"ipaddr": "10.0.0.2", "mask": "32", "ptp": "10.0.0.1"}], "dns": ["10.0.0.53"],
                    "routes": [{"target": "0.0.0.0", "netmask": "0", "gateway": "10.0.0.1"}], "interface": "wan"}
    assert (ipv6["keep"], ipv6["ip6addr"]) == (True, [{"ipaddr": "fe80::2", "mask": "128"}])
    assert dynamic == {"name": "wan_6", "ifname": "@wan", "proto": "dhcpv6", "zone": "uplink", "peerdns": False,
                       "sourcefilter": False}


def test_pppoe_links_wait_for_each_other(sandbox, manager):
    calls = record_calls(sandbox, "shellsync")
    configure(sandbox, "syncdial", "syncdial config\n enabled=1")
    configure(sandbox, "network", "interface a\n proto=pppoe\ninterface b\n proto=pppoe\ninterface c\n proto=ppp")
    handle(sandbox, "ppp.sh", "pppoe", "setup", {})
    assert calls() == ["shellsync 2 10"]


def test_shellsync(sandbox):
    first = sandbox.start("shellsync 2 120")
    first.wait_for_output("1 processes have arrived, waiting for the left 1")
    assert sandbox.run("shellsync 2 120").out == "2 processes have arrived, waiting for the left 0\nProcesses sync succeed."
    assert first.wait() == 0

    # Numbers are read as far as they are decimal digits; only the count of arguments is checked.
    for arguments, status, complaint in [
        ("2 0", 1, "time out"),
        ("2 0x10", 1, "time out"),
        ("1 1", 1, "larger than 1"),
        ("x 1", 1, "larger than 1"),
        ("2", 0, "Usage:"),
        ("2 1 1", 0, "Usage:"),
    ]:
        result = sandbox.run(f"shellsync {arguments}", check=False)
        assert (result.returncode, complaint in result.out) == (status, True), arguments
    assert sandbox.run("ls /dev/shm").out == ""
