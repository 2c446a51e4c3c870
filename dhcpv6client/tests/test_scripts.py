"""The DHCPv6 protocol handler and status script: the client's command line, and the updates made of its reports."""

import json

import pytest

from tests.scripts.script_support import configure, record_calls

CLIENT = ["rudir6u", "-s", "/lib/zuvidi/dhcpv6.script"]


@pytest.fixture
def bus(sandbox):
    """Stands in for `ubus`: knows the manager's protocol handlers, and keeps every call."""
    sandbox.write("/tmp/handlers", '{"dhcp": {}, "dhcpv6": {}}')
    sandbox.stub("ubus", '[ "$3" != get_proto_handlers ] || exec cat /tmp/handlers\nprintf "%s\\n" "$4" >>/tmp/sent')
    sandbox.stub("za3", "echo uplink")
    sandbox.write("/tmp/sent", "")
    return lambda: [json.loads(line) for line in sandbox.run("cat /tmp/sent && : >/tmp/sent").stdout.splitlines()]


def handle(sandbox, action, options):
    command = ["./dhcpv6.sh", "dhcpv6", action, "wan6", json.dumps(options), "eth1"]
    sandbox.run("sh", "-c", 'cd /lib/zuvidi/proto && exec "$@"', "-", *command)


@pytest.mark.parametrize("options, handlers, arguments, environment", [
    ({}, {}, ["-Ntry", "-P0", "-c0004abcd", "-t120"], ["FAKE_ROUTES=1", "DYNAMIC=1"]),
    (
        {"reqaddress": "none", "reqprefix": "56", "clientid": "00030001aabb", "reqopts": "23 24", "defaultreqopts": False,
         "noslaaconly": True, "forceprefix": True, "extendprefix": True, "norelease": True, "noserverunicast": True,
         "noclientfqdn": True, "noacceptreconfig": True, "ip6prefix": ["2001:db8:9::/48"], "iface_dslite": "ds",
         "zone": "z", "ip6ifaceid": "::1", "userclass": "uc", "vendorclass": "0001", "delegate": False,
         "sendopts": ["0x4d:'x y'", "dns:2001:db8::53"], "skpriority": 3, "soltimeout": 60, "fakeroutes": False,
         "sourcefilter": False, "keep_ra_dnslifetime": True, "ra_holdoff": 0, "verbose": True, "dynamic": False},
        {"dslite": {}, "map": {}},
        ["-Nnone", "-P56", "-c00030001aabb", "-R", "-S", "-F", "-k", "-U", "-f", "-a", "-i::1", "-uuc", "-V0001",
         "-x0x4d:'x y'", "-xdns:2001:db8::53", "-K3", "-L", "-m0", "-v", "-r23", "-r24", "-r64", "-r94", "-r95", "-r96",
         "-t60"],
        ["EXTENDPREFIX=1", "USERPREFIX=2001:db8:9::/48", "IFACE_DSLITE=ds", "ZONE=z", "IFACE_DSLITE_DELEGATE=0",
         "IFACE_MAP_DELEGATE=0", "IFACE_464XLAT_DELEGATE=0", "NOSOURCEFILTER=1", "DYNAMIC=0"],
    ),
    ({"reqprefix": "no", "sendopts": "23:2001:db8::1"}, {}, ["-Ntry", "-c0004abcd", "-x23:2001:db8::1", "-t120"],
     ["FAKE_ROUTES=1", "DYNAMIC=1"]),
])
def test_the_client_command_line(sandbox, bus, options, handlers, arguments, environment):
    configure(sandbox, "network", "globals\n dhcp_default_duid=0004abcd")
    sandbox.write("/tmp/handlers", json.dumps({"dhcpv6": {}} | handlers))
    handle(sandbox, "setup", options)
    [message] = bus()
    assert message["command"] == CLIENT + arguments + ["eth1"]
    assert message["env"] == environment + ["INTERFACE=wan6"]


def test_renew_and_teardown_signal_the_client(sandbox, bus):
    handle(sandbox, "renew", {})
    handle(sandbox, "teardown", {})
    assert bus() == [{"action": 2, "signal": 10, "interface": "wan6"}, {"action": 2, "interface": "wan6"}]


LEASE = {
    "INTERFACE": "wan6",
    "SERVER": "fe80::5",
    "RDNSS": "2001:db8::53",
    "RA_DNS": "2001:db8::53 2001:db8::54",
    "DOMAINS": "isp.example",
    "RA_DOMAINS": "isp.example lan",
    "PREFIXES": "2001:db8:100::/56,3000,4000,1000,1600,class=00000002",
    "ADDRESSES": "2001:db8::10/128,3000,4000,1000,1600",
    "RA_ADDRESSES": "2001:db8:1::aa/64,1800,3600,900,1440",
    "RA_ROUTES": "::/0,fe80::1,1800,512 2001:db8:1::/64,,3600,256",
    "RA_HOPLIMIT": "64",
    "PASSTHRU": "00170010",
    "FAKE_ROUTES": "1",
    "DYNAMIC": "1",
}


def run_script(sandbox, action, **environment):
    variables = [f"{name}={value}" for name, value in environment.items()]
    return sandbox.run("env", *variables, "/lib/zuvidi/dhcpv6.script",
                       "eth1", action, check=False)


def test_a_lease_becomes_an_empty_update_and_a_full_one(sandbox, bus):
    hotplug = record_calls(sandbox, "/sbin/hotplug-call")
    sandbox.write("/etc/rudir6u.user.d/hook", 'echo "hook $2"; exit 1')
    result = run_script(sandbox, "bound", **LEASE)
    empty, update = bus()

    assert (result.returncode, result.stdout) == (0, "hook bound\n")
    assert empty == {"action": 0, "link-up": False, "keep": False, "interface": "wan6"}
    assert update["dns"] == ["2001:db8::53", "2001:db8::54"]
    assert update["dns_search"] == ["isp.example", "lan"]
    assert update["ip6prefix"] == ["2001:db8:100::/56,3000,4000,1000,1600,class=00000002"]
    assert update["ip6addr"] == [
        {"ipaddr": "2001:db8::10", "mask": "128", "preferred": 3000, "valid": 4000, "offlink": True},
        {"ipaddr": "2001:db8:1::aa", "mask": "64", "preferred": 1800, "valid": 3600, "offlink": True},
    ]
    # The default route is restricted to the sources that the lease gave; the on-link route is not.
    assert update["routes6"] == [
        {"target": "::", "netmask": "0", "gateway": "fe80::1", "metric": 512, "valid": 1800, "source": source}
        for source in ["2001:db8:100::/56", "2001:db8::10/128", "2001:db8:1::aa/64"]
    ] + [{"target": "2001:db8:1::", "netmask": "64", "metric": 256, "valid": 3600}]
    assert update["data"] == {"passthru": "00170010"}
    assert hotplug() == ["hotplug-call dhcpv6"]


def test_an_address_alone_extends_to_a_prefix(sandbox, bus):
    run_script(sandbox, "updated", INTERFACE="wan6", SERVER="fe80::5", EXTENDPREFIX="1", DYNAMIC="0",
               ADDRESSES="2001:db8:1::aa/64,1800,3600,900,1440", RA_ROUTES="2001:db8:1::/64,,3600,256")
    [update] = bus()
    assert update["ip6prefix"] == ["2001:db8:1::aa/64,1800,3600"]
    assert "routes6" not in update


def test_without_routers_the_server_is_the_way_out(sandbox, bus):
    run_script(sandbox, "informed", INTERFACE="wan6", SERVER="fe80::5", FAKE_ROUTES="1", DYNAMIC="0",
               PREFIXES="2001:db8:100::/56,3000,4000,1000,1600")
    [update] = bus()
    assert update["routes6"] == [{"target": "::", "netmask": "0", "gateway": "fe80::5", "metric": 4096, "valid": 4000,
                                  "source": "2001:db8:100::/56"}]


def test_a_tunnel_comes_up_for_an_aftr(sandbox, bus):
    sandbox.write("/lib/zuvidi/proto/dslite.sh", "")
    run_script(sandbox, "rebound", INTERFACE="wan6", DYNAMIC="1", AFTR="aftr.isp.example", MTU_DSLITE="1460",
               ADDRESSES="2001:db8::10/128,3000,4000,1000,1600")
    update, dynamic = bus()
    assert dynamic == {"name": "wan6_4", "ifname": "@wan6", "proto": "dslite", "peeraddr": "aftr.isp.example",
                       "tunlink": "wan6", "zone": "uplink", "mtu": "1460"}


@pytest.mark.parametrize("action, environment, updates", [
    ("ra-updated", {"RA_ROUTES": "::/0,fe80::1,1800,512"}, []),
    ("ra-updated", {"RA_ADDRESSES": "2001:db8:1::aa/64,1800,3600,900,1440"}, [True]),
    ("started", {}, [False]),
    ("unbound", {}, [False]),
    ("stopped", {}, [False]),
])
def test_which_reports_change_the_interface(sandbox, bus, action, environment, updates):
    run_script(sandbox, action, INTERFACE="wan6", DYNAMIC="0", **environment)
    assert [message["link-up"] for message in bus()] == updates


def test_names_from_the_network_stay_words(sandbox, bus):
    run_script(sandbox, "informed", INTERFACE="wan6", DYNAMIC="0", RDNSS="2001:db8::53", DOMAINS="* /etc/*")
    [update] = bus()
    assert update["dns_search"] == ["*", "/etc/*"]


def test_the_script_is_for_the_client(sandbox):
    result = sandbox.run("/lib/zuvidi/dhcpv6.script", "eth1", check=False)
    assert (result.returncode, result.stdout) == (1, "Error: should be run by vuvuro6z\n")


def test_the_handler_declares_prefixes_and_an_interface_identifier_with_their_types(sandbox):
    dump = json.loads(sandbox.run("sh", "-c", "cd /lib/zuvidi/proto && exec ./dhcpv6.sh dhcpv6 dump").stdout)
    declared = {name.split(":")[0]: (name.partition(":")[2], kind) for name, kind in dump["config"]}
    assert [kind for _, kind in (declared["ip6prefix"], declared["ip6ifaceid"])] == [1, 3]
    # The client also takes the words for the two identifiers that it makes itself.
    for option, value, valid in [
        ("ip6prefix", "2001:db8:9::/48", True),
        ("ip6prefix", "2001:db8:9::/48 2001:db8:a::/56", True),
        ("ip6prefix", "eui64", False),
        ("ip6ifaceid", "::1:2", True),
        ("ip6ifaceid", "eui64", True),
        ("ip6ifaceid", "random", True),
        ("ip6ifaceid", "2001:db8:9::/48", False),
    ]:
        result = sandbox.run("validate_data", declared[option][0], value, check=False)
        assert result.returncode == (0 if valid else 1), (option, value, result.stderr)
