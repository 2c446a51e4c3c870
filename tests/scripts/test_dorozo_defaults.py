"""The IPv6 server's run-once script: the first boot's settings, and the way up from older layouts."""

import json

import pytest

from script_support import configure, sections

SHIPPED = """
dnsmasq
 domain=lan
dhcp lan
 interface=lan
 start=100
 limit=150
 leasetime=12h
dhcp wan
 interface=wan
 ignore=1
"""


def run_once(sandbox):
    sandbox.run("sh /etc/uci-defaults/15_dorozo")
    return sections(sandbox, "dhcp")


def test_the_first_boot_adds_to_the_shipped_file(sandbox):
    configure(sandbox, "dhcp", SHIPPED)
    sandbox.write("/etc/board.json", json.dumps({"network": {"lan": {"device": "br-lan", "protocol": "static"}}}))
    sandbox.run("rm -f /usr/sbin/dnsmasq")
    found = run_once(sandbox)
    assert found[0][0] == "dnsmasq" and found[2] == ("dhcp", "wan", {"interface": "wan", "ignore": "1"})
    assert found[1] == ("dhcp", "lan", {
        "interface": "lan", "start": "100", "limit": "150", "leasetime": "12h", "domain": ["lan"],
        "dhcpv4": "server", "dhcpv6": "disabled", "ra": "server", "ra_slaac": "1",
        "max_preferred_lifetime": "2700", "max_valid_lifetime": "5400",
    })
    assert found[3] == ("dorozo", "dorozo", {
        "maindhcp": "1", "leasefile": "/tmp/dorozo.leases", "leasetrigger": "/usr/sbin/dorozo-update",
        "loglevel": "4", "piodir": "/tmp/dorozo-piodir", "hostsdir": "/tmp/hosts",
    })


def test_without_a_static_lan_nothing_is_served(sandbox):
    sandbox.run("rm -f /etc/config/dhcp /etc/board.json")
    [lan] = [options for _, name, options in run_once(sandbox) if name == "lan"]
    assert (lan["dhcpv4"], lan["ra"]) == ("disabled", "disabled")


@pytest.mark.parametrize("piodir", [None, "/tmp/own-pio"])
def test_an_older_layout_is_brought_up_to_date(sandbox, piodir):
    configure(sandbox, "dhcp", f"""
        dorozo dorozo
         legacy=1
         piofolder=/tmp/old-pio
         hostsfile=/tmp/hosts/dorozo
         leasefile=/tmp/hosts/dorozo
         {f"piodir={piodir}" if piodir else ""}
    """)
    sandbox.write("/tmp/old-pio/br-lan", '{"slaac": [{"prefix": "2001:db8::", "length": 64}]}')
    sandbox.write("/tmp/old-pio/eth9", '{"slaac": []}')
    directory = piodir or "/tmp/dorozo-piodir"
    assert run_once(sandbox) == [("dorozo", "dorozo", {
        "hostsdir": "/tmp/hosts", "leasefile": "/tmp/dorozo.leases", "piodir": directory,
    })]
    assert (sandbox.run(f"ls {directory}").out, sandbox.run("ls /tmp/old-pio").out) == ("dorozo.pio.br-lan", "eth9")
    # Up to date, it is left as it is.
    before = sandbox.run("md5sum /etc/config/dhcp").out
    run_once(sandbox)
    assert sandbox.run("md5sum /etc/config/dhcp").out == before
