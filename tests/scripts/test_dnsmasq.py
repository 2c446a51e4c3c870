"""The files and service definitions that /etc/init.d/dnsmasq makes. Debian's dnsmasq judges each file."""

import json
import re

import pytest
from script_support import Bus, configure, interface, record_calls, sections

LAN = interface("lan", "br-lan.5", "192.168.1.1/24", "fd12:0:0:1::1/64", "fd13::1/64")
WAN = interface("wan", "eth1", "198.51.100.9/24", proto="dhcp", **{"dns-server": ["198.51.100.1"]})
GUEST = interface("guest", "br-guest", "192.168.2.1/24")


class Glue:
    def __init__(self, sandbox):
        self.sandbox = sandbox
        self.bus = Bus(sandbox, LAN, WAN)
        self.calls = record_calls(sandbox, "logger")
        sandbox.stub("devstatus", """echo '{ "up": true }'""")
        sandbox.stub("udhcpc", "exit 1")
        sandbox.stub("nft", 'echo "nft $*" >>/tmp/nft; cat >>/tmp/nft')
        sandbox.write("/usr/share/dnsmasq/trust-anchors.conf", sandbox.read("/usr/share/dnsmasq-base/trust-anchors.conf"))
        configure(sandbox, "system", "system\n hostname=box")
        configure(sandbox, "network", "globals\n ula_prefix=fd12::/47")
        self.set_ipv6_server(enabled=True)

    def set_ipv6_server(self, enabled):
        self.sandbox.stub("/usr/sbin/dorozo", "")
        self.sandbox.stub("/etc/init.d/dorozo", "true" if enabled else "false")

    def start(self, text=None, command="start"):
        """Returns the lines of the instance "dnsmasq"."""
        if text:
            configure(self.sandbox, "dhcp", text)
        self.stderr = self.sandbox.run(f"/etc/init.d/dnsmasq {command}").stderr
        self.service = self.bus.take_service()
        self.instance = self.service["instances"]["dnsmasq"]
        file = self.instance["command"][2]
        self.sandbox.run("dnsmasq", "--test", "-C", file)
        self.hosts = self.sandbox.read(f"/tmp/hosts/dhcp.{file.rpartition('.')[2]}").splitlines()[1:]
        return self.sandbox.read(file).splitlines()


@pytest.fixture
def glue(sandbox):
    return Glue(sandbox)


def starting(lines, *prefixes):
    return [line for line in lines if line.startswith(prefixes)]


def test_the_shipped_configuration(glue, sandbox):
    learnt = "/tmp/resolv.conf.d/resolv.conf.auto"
    sandbox.write(learnt, "nameserver 198.51.100.1\n")
    sandbox.run("ln", "-s", learnt, "/tmp/resolv.conf")
    assert not starting(glue.start(command="boot"), "dhcp-range", "no-dhcp-interface")

    lines = glue.start(command="reload")
    expected = """dhcp-authoritative domain-needed no-negcache localise-queries read-ethers expand-hosts bind-dynamic
        local-service cache-size=8000 edns-packet-max=1232 domain=lan local=/lan/ min-cache-ttl=3600 stop-dns-rebind
        rebind-localhost-ok bogus-priv no-dhcp-interface=eth1 user=dnsmasq
        dhcp-range=set:lan,192.168.1.100,192.168.1.249,255.255.255.0,12h"""
    assert set(expected.split()) <= set(lines)
    assert not starting(lines, "enable-ubus", "enable-ra", "dhcp-script")
    assert glue.hosts == ["192.168.1.1 box", "fd12:0:0:1::1 box"]
    assert sandbox.read("/tmp/resolv.conf") == "search lan\nnameserver 127.0.0.1\nnameserver ::1\n"
    assert sandbox.read(learnt) == "nameserver 198.51.100.1\n"
    assert [trigger[1][1][2] for trigger in glue.service["triggers"]] == ["dhcp", "system", "lan"]

    sandbox.run("/etc/init.d/dnsmasq stop")
    assert sandbox.run("readlink /tmp/resolv.conf").out == learnt


def test_server_options_and_what_the_jail_must_hold(glue, sandbox):
    sandbox.run("mkdir /data; touch /data/hosts /data/servers /data/clients /data/script /data/more")
    lines = glue.start(
        """
        dnsmasq main
            address+=/a.test/10.0.0.1 address_as_local=1 interface+=lan notinterface+=tun0 dnssec=1
            dnsseccheckunsigned=0 addmac=base64 enable_tftp=1 tftp_root=/data/tftp addnhosts+=/data/hosts
            serversfile=/data/servers dhcphostsfile=/data/clients dhcpscript=/data/script addnmount+=/data/more
            logfacility=/data/log/dns ignore_hosts_dir=1 extraconftext=txt-record=a,b cachelocal=0
            dhcp_option='6,10.0.0.1 15,*' pxe_service+='x86PC,Install me,boot'
        dhcp
            interface=wan
        """
    )
    expected = """address=/a.test/10.0.0.1 local=/a.test/ interface=br-lan.5 except-interface=tun0 dnssec enable-tftp
        dnssec-check-unsigned=no add-mac=base64 dhcp-option=6,10.0.0.1 dhcp-option=15,* script-arp"""
    assert {*expected.split(), "pxe-service=x86PC,Install me,boot"} <= set(lines)
    assert glue.stderr == "Warning: the 'option dhcp_option' syntax is deprecated, use 'list dhcp_option'\n"
    assert sandbox.read("/tmp/resolv.conf").startswith("nameserver 198.51.100.1\n")

    mounts = glue.instance["jail"]["mount"]
    assert {line.partition("=")[2] for line in lines if "=/data" in line or "-file=/" in line} - set(mounts) == {
        "/tmp/resolv.conf.d/resolv.conf.auto"
    }
    assert mounts.keys() >= {"/tmp/resolv.conf.d", "/data/more", "/data/script", "/tmp/hosts/dhcp.main"}
    writable = {path for path, mode in mounts.items() if mode == "1"}
    assert writable == {"/var/run/dnsmasq/", "/tmp/dhcp.leases", "/data/log/dns"}

    extra = "/tmp/dnsmasq.main.d/extraconfig.conf"
    assert "txt-record=a,b" in sandbox.read(extra) and extra in glue.instance["file"]
    glue.start("dnsmasq main")
    assert not sandbox.path(extra).exists()


def test_clients_and_records(glue):
    glue.set_ipv6_server(enabled=False)
    lines = glue.start(
        """
        dnsmasq
            domain=lan
        host
            name=printer ip=192.168.1.9 dns=1
        host
            name=pc mac='2:0:0:0:0:1 2:0:0:0:0:2' duid='00:01 x' hostid=0xABC tag=a match_tag+=m broadcast=1
            networkid=pc dhcp_option+=3 force=1 leasetime=1h
        host
            name=wide hostid=123456789a
        host
            name=plain duid=000100011A2b
        host
            name=off enable=0
        host
            name=foreign instance=other
        boot
            filename=pxe servername=srv serveraddress=10.0.0.2 networkid=n
        boot
            filename=skipped serveraddress=10.0.0.2
        mac
            networkid=m mac=2:0:0:*:*:*
        tag a
            dhcp_option+=6,10.0.0.3
        vendorclass
            networkid=v vendorclass='MSFT 5.0' dhcp_option+=42,10.0.0.4
        relay
            local_addr=10.1.0.1 server_addr=10.2.0.1 interface=wan
        domain
            name='nas disk' ip=192.168.1.8
        hostrecord
            name='a b' ip='10.0.0.5 fd00::5'
        dnsrr
            rrname=r rrnumber=257 hexdata=00:ff
        dnsrr
            rrname=r rrnumber=257 hexdata=xyz
        srvhost
            srv=_sip._udp target=t port=5060 class=1 weight=2
        mxhost
            domain=d relay=r
        cname
            cname=c target=a
        ipset
            name+=good4 name+=a-6-b name+=vague domain+=x.test domain+=y.test
        """
    )
    assert list(filter(None, lines[lines.index("") :])) == [
        "dhcp-host=printer,192.168.1.9",
        "dhcp-option-force=pc,3",
        "dhcp-host=tag:m,2:0:0:0:0:1,2:0:0:0:0:2,id:00:01,set:pc,set:a,set:needs-broadcast,[::0:abc],pc,1h",
        "dhcp-host=wide,[::12:3456:789a]",
        "dhcp-host=id:00:01:00:01:1A:2b,plain",
        "dhcp-boot=tag:n,pxe,srv,10.0.0.2",
        "dhcp-mac=m,2:0:0:*:*:*",
        "dhcp-option=tag:a,6,10.0.0.3",
        "dhcp-vendorclass=set:v,MSFT 5.0",
        "dhcp-option=v,42,10.0.0.4",
        "dhcp-relay=10.1.0.1,10.2.0.1,eth1",
        "host-record=a,b,10.0.0.5,fd00::5",
        "dns-rr=r,257,00:ff",
        "srv-host=_sip._udp,t,5060,1,2",
        "mx-host=d,r,0",
        "cname=c,a",
        "ipset=/x.test/y.test/good4,a-6-b,vague",
        "nftset=/x.test/y.test/4#inet#ve4#good4,6#inet#ve4#a-6-b,inet#ve4#vague",
        "enable-ra",
        "quiet-ra",
    ]
    assert glue.hosts == ["192.168.1.9 printer.lan", "192.168.1.8 nas disk"]
    assert '"xyz" is malformed hexadecimal' in glue.stderr


def test_pools(glue):
    glue.set_ipv6_server(enabled=False)
    v4, v6 = "dhcp-range=set:lan,192.168.1.100,", "dhcp-range=set:lan,::"
    for options, expected in {
        "start=192.168.1.50 limit=10 tag+=t options=x": [
            "dhcp-range=tag:t,set:lan,192.168.1.50,192.168.1.59,255.255.255.0,12h"
        ],
        "netmask=255.255.255.255": [],
        "dynamicdhcp=0 ra=server": [
            f"{v4}static,255.255.255.0,12h",
            f"{v6},static,constructor:br-lan.5,slaac,ra-names,12h",
        ],
        "dhcpv4=disabled ra=server ra_management=0": [f"{v6},constructor:br-lan.5,ra-stateless,ra-names"],
        "dhcpv4=disabled ra=server ra_management=2": [f"{v6}1000,::ffff,constructor:br-lan.5,12h"],
        "dhcpv4=disabled ra=server dhcpv6=disabled": [f"{v6},constructor:br-lan.5,ra-only,ra-names"],
    }.items():
        assert starting(glue.start(f"dnsmasq\ndhcp\n interface=lan {options}"), "dhcp-range") == expected, options

    pool = "interface=lan ra=server ra_preference=high domain+=a domain+=b"
    lines = glue.start(f"dnsmasq\n domain=lan add_local_fqdn=4\ndhcp\n {pool}")
    assert starting(lines, "interface-name", "ra-param", "dhcp-option") == [
        "interface-name=box,br-lan.5",
        "interface-name=box.lan,br-lan.5",
        "interface-name=br-lan-5.box.lan,br-lan.5",
        "ra-param=br-lan.5,high,0,7200",
        "dhcp-option=lan,option6:dns-server,[::]",
        "dhcp-option=lan,option6:domain-search,a,b",
    ]

    glue.set_ipv6_server(enabled=True)
    assert not starting(glue.start("dnsmasq\ndhcp\n interface=lan\ndorozo dorozo\n maindhcp=1"), "dhcp-range")


def test_another_server_keeps_the_pool_closed_until_a_restart(glue, sandbox):
    sandbox.stub("udhcpc", "exit 0")
    assert not starting(glue.start(), "dhcp-range")
    assert "found already running DHCP-server on interface 'br-lan.5'" in glue.calls()[0]
    sandbox.stub("udhcpc", "exit 1")
    assert not starting(glue.start(), "dhcp-range")
    assert starting(glue.start(command="restart"), "dhcp-range")


def test_several_instances(glue, sandbox):
    glue.start("dnsmasq off\n disabled=1\ndnsmasq guest\n port=54\ndnsmasq")
    assert list(glue.service["instances"]) == ["dnsmasq.guest", "dnsmasq"]
    for name in "guest", "dnsmasq.guest":
        sandbox.run("/etc/init.d/dnsmasq", "start", name)
        assert list(glue.bus.take_service()["instances"]) == ["dnsmasq.guest"]


def test_a_build_without_features(glue, sandbox):
    sandbox.run("cp /usr/sbin/dnsmasq /usr/local/sandbox/real")
    version = "Compile time options: UBus no-DHCP no-DNSSEC"
    sandbox.stub("/usr/sbin/dnsmasq", f'[ "$1" = --version ] || exec real "$@"; echo {version}')
    lines = glue.start("dnsmasq main\ndhcp\n interface=lan")
    assert "enable-ubus=dnsmasq" in lines and not starting(lines, "dhcp-")

    refused = sandbox.run("uci set dhcp.main.dnssec=1; /etc/init.d/dnsmasq start", check=False)
    assert refused.returncode == 1 and "dnssec support is not available" in refused.stderr
    assert glue.bus.take_calls() == []
    assert sandbox.run("cat /var/etc/dnsmasq.*").stdout.splitlines() == lines


def test_events_reach_the_bus(glue, sandbox):
    sandbox.write("/tmp/user", 'echo "$@" >/tmp/seen')
    env = {"USER_DHCPSCRIPT": "/tmp/user", "DNSMASQ_VENDOR_CLASS": "$(x)\nDNSMASQ_FORGED=1"}
    for arguments, path, variables in [
        ("old m i h", "hotplug.dhcp", "MACADDR=m IPADDR=i ACTION=update HOSTNAME=h"),
        ("arp-del m i", "hotplug.neigh", "MACADDR=m IPADDR=i ACTION=remove"),
        ("tftp 5 i p", "hotplug.tftp", "ACTION=add TFTP_SIZE=5 TFTP_ADDR=i TFTP_PATH=p"),
    ]:
        sandbox.run(f"/usr/lib/dnsmasq/dhcp-script.sh {arguments}", env=env)
        expected = [f"DNSMASQ_VENDOR_CLASS={env['DNSMASQ_VENDOR_CLASS']}", *variables.split()]
        assert glue.bus.take_calls() == [(path, "call", {"env": expected})]
        assert sandbox.read("/tmp/seen") == f"{arguments}\n"


def test_migrations(sandbox):
    configure(sandbox, "dhcp", "dnsmasq\n ipset+=/a.test/b.test/s4,s6 mini_ttl=5 resolvfile=/tmp/resolv.conf.auto")
    sandbox.run("for script in /etc/uci-defaults/50-dnsmasq-*; do sh $script || exit; done; uci revert dhcp")
    assert sections(sandbox, "dhcp") == [
        ("dnsmasq", None, {"min_cache_ttl": "5", "resolvfile": "/tmp/resolv.conf.d/resolv.conf.auto"}),
        ("ipset", None, {"name": ["s4", "s6"], "domain": ["a.test", "b.test"]}),
    ]



@pytest.mark.parametrize("directory", ["/var/etc", "/tmp/hosts", "/tmp/extra"])
def test_a_full_file_system_keeps_the_former_files(glue, sandbox, directory):
    sandbox.run(f"mkdir -p {directory} && mount -t tmpfs -o size=64k full {directory}")
    before = glue.start("dnsmasq\n domain=old confdir=/tmp/extra extraconftext=txt-record=a,old")
    config_file = glue.instance["command"][2]
    hosts_file = f"/tmp/hosts/dhcp.{config_file.rpartition('.')[2]}"
    hosts, extra = sandbox.read(hosts_file), sandbox.read("/tmp/extra/extraconfig.conf")
    sandbox.run(f"cat /dev/zero >{directory}/filler", check=False)
    glue.calls()

    configure(sandbox, "dhcp", "dnsmasq\n domain=new confdir=/tmp/extra extraconftext=txt-record=a,new")
    failed = sandbox.run("/etc/init.d/dnsmasq reload", check=False)
    assert failed.returncode == 1
    assert [call for call in glue.calls() if call.startswith("logger")] == [
        f"logger -s -t dnsmasq -p daemon.err cannot write {config_file} and {hosts_file} whole; the former ones stay"
    ]
    assert glue.bus.take_calls() == []
    assert sandbox.read(config_file).splitlines() == before
    assert (sandbox.read(hosts_file), sandbox.read("/tmp/extra/extraconfig.conf")) == (hosts, extra)
    # Nor is a temporary file left.
    listed = sandbox.run("ls /var/etc /tmp/hosts /tmp/extra").out.split()
    assert [name for name in listed if re.search(r"\.[0-9]+$", name)] == []


def test_a_start_that_is_ended_while_it_writes_leaves_no_temporary_file(glue, sandbox):
    sandbox.stub("udhcpc", "touch /tmp/asking; exec sleep 60")
    starting_up = sandbox.start("/etc/init.d/dnsmasq start")
    sandbox.wait_for("test -e /tmp/asking")
    temporary = "ls /var/etc /tmp/hosts | grep '[.][0-9][0-9]*$'"
    assert len(sandbox.run(temporary).out.split()) == 2
    assert starting_up.stop() != 0
    assert sandbox.run(temporary, check=False).out == ""


def redirects(sandbox):
    """{(instance, devices): port} of the redirect table, as the kernel has it, or None without the table."""
    listed = sandbox.run("nft -j list table inet dnsmasq", check=False)
    if listed.returncode != 0:
        return None
    objects = [next(iter(entry.items())) for entry in json.loads(listed.stdout)["nftables"]]
    [chain] = [value for kind, value in objects if kind == "chain"]
    assert {key: chain[key] for key in ("name", "type", "hook", "prio", "policy")} == {
        "name": "prerouting", "type": "nat", "hook": "prerouting", "prio": -95, "policy": "accept"
    }
    sets = {value["name"]: tuple(sorted(value["elem"])) for kind, value in objects if kind == "set"}
    match = lambda left, right: {"match": {"op": "==", "left": left, "right": right}}  # noqa: E731
    found = {}
    for rule in (value for kind, value in objects if kind == "rule"):
        expressions = rule["expr"]
        assert rule["comment"] == "DNSMASQ HIJACK" and {"counter": {"packets": 0, "bytes": 0}} in expressions, rule
        assert match({"meta": {"key": "nfproto"}}, {"set": ["ipv4", "ipv6"]}) in expressions, rule
        assert match({"payload": {"protocol": "udp", "field": "dport"}}, 53) in expressions, rule
        names = [e["match"]["right"] for e in expressions if e.get("match", {}).get("left") == {"meta": {"key": "iifname"}}]
        name = names[0].removeprefix("@") if names else None
        [port] = [e["redirect"]["port"] for e in expressions if "redirect" in e]
        found[name and name.removeprefix("served_"), sets.pop(name, None)] = port
    assert not sets, "a set without its rule"
    return found


def test_each_instance_redirects_what_its_own_networks_send(glue, sandbox):
    sandbox.run("rm /usr/local/sandbox/nft")
    glue.bus.set_interfaces(LAN, WAN, GUEST)
    configure(
        sandbox,
        "dhcp",
        """
        dnsmasq main
            dns_redirect=1
        dnsmasq guest
            dns_redirect=1 port=54 interface+=guest interface+=lan notinterface+=lan
        dnsmasq quiet
            interface+=lan
        dhcp lan
            interface=lan instance=main
        dhcp wan
            interface=wan ignore=1 instance=main
        """,
    )
    both = {("main", ("br-lan.5",)): 53, ("guest", ("br-guest",)): 54}
    for command, expected in [
        ("start", both),
        ("stop guest", {("main", ("br-lan.5",)): 53}),
        ("reload guest", both),
        ("restart main", both),
        ("reload", both),
        ("stop dnsmasq", {("guest", ("br-guest",)): 54}),
        ("start", both),
        ("stop", None),
    ]:
        sandbox.run(f"/etc/init.d/dnsmasq {command}")
        assert redirects(sandbox) == expected, command
