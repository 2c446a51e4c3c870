"""dorozo on one end of a veth pair, with Debian's clients and a raw socket on the other."""

import socket
import struct

import pytest

from tests.namespace import socket_in
from tests.support import TIMEOUT, wait_for

IP = "/usr/bin/ip"  # iproute2's: busybox's cannot name the peer of a veth

DHCP = """
config dorozo dorozo
	option leasefile /tmp/dorozo.leases
	option hostsdir /tmp/hosts
	option piodir /tmp/dorozo-piodir
	option loglevel 7

config dhcp lan
	option interface lan
	option ifname lan0
	option ra {ra}
	option dhcpv6 server
	option ra_default 1
	option ra_pref64 64:ff9b::/96
	option captive_portal_uri https://portal.example/
	list dns 2001:db8:100::53
	list domain lan
"""

PRINTER = """
config host
	option duid 00030001020000000002
	option hostid 42
	option name printer
"""


def configure(sandbox, ra="server", hosts=PRINTER):
    sandbox.write("/etc/config/dhcp", DHCP.format(ra=ra) + hosts)


def plug(sandbox):
    sandbox.run(f"""set -e
        echo 0 >/proc/sys/net/ipv6/conf/default/accept_dad
        {IP} link add lan0 type veth peer name host0
        {IP} link set host0 address 02:00:00:00:00:02
        {IP} link set lan0 up
        {IP} link set host0 up
        {IP} -6 address add 2001:db8:100::1/56 dev lan0
    """)
    sandbox.wait_for(f"{IP} -6 address show dev host0 scope link", "fe80::")


@pytest.fixture
def link(sandbox):
    plug(sandbox)
    return sandbox


@pytest.fixture
def daemon(link):
    configure(link)
    process = link.start("dorozo", "-u", "-f", "-c", "/etc/config")
    process.wait_for_output("Enabling services with lan0 running")
    yield process
    if process.running:
        process.stop()


def listen_for_advertisements(process):
    sock = socket_in(process.pid, socket.AF_INET6, socket.SOCK_RAW, socket.IPPROTO_ICMPV6)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, b"host0")
    return sock


def next_advertisement(sock):
    while True:
        data, _ = sock.recvfrom(2048)
        if data[0] == 134:
            return data


def prefixes(advertisement):
    """(prefix/length, valid, preferred) of each prefix option."""
    found, offset = [], 16
    while offset + 2 <= len(advertisement):
        kind, units = advertisement[offset], advertisement[offset + 1]
        if kind == 3:
            length, _, valid, preferred = struct.unpack_from(">BBII", advertisement, offset + 2)
            address = socket.inet_ntop(socket.AF_INET6, advertisement[offset + 16 : offset + 32])
            found.append((f"{address}/{length}", valid, preferred))
        offset += 8 * max(units, 1)
    return found


def test_a_solicitation_is_answered_with_every_option(daemon, link):
    shown = link.run("rdisc6", "-1", "-w", "3000", "host0").out
    for line in [
        "Hop limit                 :           64",
        "Stateful address conf.    :           No",
        "Stateful other conf.      :          Yes",
        "Router lifetime           :         1800",
        "Prefix                   : 2001:db8:100::/64",
        "Valid time              :         5400",
        "Pref. time              :         2700",
        "MTU                      :         1500",
        "Recursive DNS server     : 2001:db8:100::53",
        "DNS search list          : lan ",
    ]:
        assert line in shown, shown
    daemon.assert_running()


def test_a_client_binds_an_address_and_a_prefix_and_the_files_show_them(daemon, link):
    link.run("dhclient -6 -1 -N -P -lf /tmp/client.leases -pf /tmp/client.pid -sf /bin/true host0", timeout=60)
    lease = link.read("/tmp/client.leases")
    assert "iaaddr 2001:db8:100::" in lease and "iaprefix 2001:db8:100:4::/62" in lease, lease
    # The daemon writes its lease file after it has sent the Reply.
    address, delegation = wait_for(lambda: link.read("/tmp/dorozo.leases").splitlines(), "the bindings")
    host_id = address.split()[6]
    assert address.split()[1:] == ["lan0", *address.split()[2:4], "-", *address.split()[5:6], host_id, "128",
                                   f"2001:db8:100::{host_id}/128"]
    assert delegation.split()[6:] == ["4", "62", "2001:db8:100:4::/62"]
    assert link.read("/tmp/hosts/dorozo.hosts.lan") == ""  # no name was given
    link.run(f"{IP} -6 route show 2001:db8:100:4::/62 | grep -q 'dev lan0'")

    link.run("dhclient -6 -r -N -P -lf /tmp/client.leases -pf /tmp/client.pid -sf /bin/true host0", timeout=60)
    wait_for(lambda: link.read("/tmp/dorozo.leases") == "", "the release")
    link.run(f"! {IP} -6 route show 2001:db8:100:4::/62 | grep -q .")
    daemon.assert_running()


def test_a_static_lease_names_its_host(daemon, link):
    link.run("dhclient -6 -1 -lf /tmp/client.leases -pf /tmp/client.pid -sf /bin/true -D LL host0", timeout=60)
    assert "iaaddr 2001:db8:100::42 " in link.read("/tmp/client.leases")
    # The daemon writes its hosts file after it has sent the Reply.
    hosts = link.wait_for("cat /tmp/hosts/dorozo.hosts.lan", "printer").stdout
    assert hosts == "2001:db8:100::42\tprinter.lan\tprinter\n"
    daemon.assert_running()


def test_a_withdrawn_prefix_is_deprecated_and_remembered_over_a_restart(daemon, link):
    sock = listen_for_advertisements(daemon)
    link.run(f"{IP} -6 address add 2001:db8:200::1/64 dev lan0")
    wait_for(lambda: ("2001:db8:200::/64", 5400, 2700) in prefixes(next_advertisement(sock)), "the new prefix")
    link.run(f"{IP} -6 address del 2001:db8:200::1/64 dev lan0")
    wait_for(lambda: ("2001:db8:200::/64", 0, 0) in prefixes(next_advertisement(sock)), "the deprecation")
    link.wait_for("cat /tmp/dorozo-piodir/dorozo.pio.lan0", '"prefix":"2001:db8:200::","length":64,"time":')

    daemon.stop()
    restarted = link.start("dorozo", "-u", "-f", "-c", "/etc/config")
    restarted.wait_for_output("rfc9096: lan0: load 2001:db8:200::/64")
    shown = link.run("rdisc6", "-1", "-w", "3000", "host0").out
    assert "Prefix                   : 2001:db8:200::/64\n  On-link                 :          Yes\n" \
           "  Autonomous address conf.:          Yes\n  Valid time              :            0" in shown, shown

    # Switched off, the server says goodbye: every prefix with no lifetime.
    configure(link, ra="disabled")
    restarted.signal(1)
    wait_for(lambda: {valid for _, valid, _ in prefixes(next_advertisement(sock))} == {0}, "the last advertisement")
    restarted.assert_running()
    restarted.stop()



def test_a_device_that_is_gone_gets_no_advertisement_and_one_that_returns_is_served(daemon, link):
    link.run(f"{IP} link del lan0")
    daemon.wait_for_output("Netlink deladdr 2001:db8:100::1 on lan")
    assert "Sending a RA on lan0" in daemon.output and "Failed to send" not in daemon.output, daemon.output

    plug(link)
    shown = link.run("rdisc6", "-1", "-w", "3000", "host0").out
    assert "Prefix                   : 2001:db8:100::/64" in shown, shown
    daemon.assert_running()


def test_the_system_log_names_the_process_and_standard_error_has_the_same(link):
    link.run("""set -e
        mkdir /tmp/dev
        for node in null urandom; do touch /tmp/dev/$node; mount --bind /dev/$node /tmp/dev/$node; done
        mount --rbind /tmp/dev /dev
    """)
    with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as syslog:
        syslog.bind(str(link.path("/dev/log")))
        syslog.settimeout(TIMEOUT)
        configure(link)
        process = link.start("dorozo", "-u", "-c", "/etc/config")
        record = ""
        while "Enabling services" not in record:
            record = syslog.recv(4096).decode()
        assert record.endswith(f"dorozo[{process.pid}]: Enabling services with lan0 running\n"), record
    process.wait_for_output("dorozo: Enabling services with lan0 running\n")
    process.wait_for_output("dorozo: Sending a RA on lan0\n")  # from the event loop, which a stop needs
    process.stop()


def test_a_lease_added_over_the_bus_replaces_the_host_with_the_same_clients(link, sandbox_bus):
    dump = {"interface": [{"interface": "lan", "l3_device": "lan0", "up": True}]}
    sandbox_bus.peer().serve("network.interface", dump=lambda _: dump)
    configure(link, hosts="config host\n\tlist mac 02:00:00:00:00:02\n\toption hostid 42\n")
    process = link.start("dorozo", "-f", "-c", "/etc/config")
    process.wait_for_output("Enabling services with lan0 running")
    sandbox_bus.call("dhcp", "add_lease", mac=["02:00:00:00:00:02"], hostid="43")
    link.run("dhclient -6 -1 -lf /tmp/client.leases -pf /tmp/client.pid -sf /bin/true -D LL host0", timeout=60)
    assert "iaaddr 2001:db8:100::43 " in link.read("/tmp/client.leases")
    process.assert_running()
