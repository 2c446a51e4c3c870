"""One day in a router's life, on the disk image: first boot, the administrator's changes, an ISP that renumbers and
then switches to PPPoE, and a reboot, an upgrade, failsafe mode and a factory reset.

The ISP lives on the WAN: Kea for DHCPv4 and for DHCPv6 with a /56 to delegate, radvd, a resolver, a time server and a
web server. A second guest is its PPPoE access concentrator, which relays DHCPv6 to Kea and advertises itself as the
router on each session, and a guest on the VLAN for guests. The Debian laptop on the LAN takes its addresses as a
laptop does, from dhcpcd, and serves the upgrade over https. The router's clock starts years behind.
"""

import copy
import ipaddress
import json
import re
import shutil
import socket
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from image.disk import pack
from netclient.tests.web import start_servers
from tests.support import wait_for
from tests.system.daemons.test_time_and_cron import CHRONY, NTPD
from tests.system.dhcpv6client.test_uplink import KEA as KEA6
from tests.system.dhcpv6client.test_uplink import RADVD
from tests.system.lab.router import BOOT_TIMEOUT, SHELL_PROMPT
from tests.system.router.household import PROVIDER
from tests.system.storage.test_upgrade import SERVER, trust_the_server, upgrade

PASSWORD = "a long day"
LAPTOP_MAC = "02:00:00:00:01:02"
ROUTER = "192.168.1.1"
LAPTOP = "192.168.1.2"  # the static lease
PAGE = "the provider's page\n"
NAME = "www.isp.example"
PROVIDER6 = "2001:db8::1"
# The router's resolver takes answers in the documentation ranges, which the lab's networks use, for rebinding attacks.
# The provider's web server has addresses of the benchmarking ranges, which it lets through as it does public ones.
WEB, WEB6 = "198.18.0.80", "2001:2::80"
SSH = f"sshpass -p '{PASSWORD}' ssh -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=error"

# The concentrator forwards between its PPP sessions and the provider's network, where it is 198.51.100.2 and
# 2001:db8::2. Its end of each session has an address of PPP_LINKS, by which Kea knows what a relayed request is for.
CONCENTRATOR, CONCENTRATOR6, PPP_SERVER, PPP_CLIENT = "198.51.100.2", "2001:db8::2", "10.64.0.1", "10.64.0.50"
PPP_USER, PPP_PASSWORD = "customer", "day-and-night"
PPP_LINKS, PPP_DELEGATED = ipaddress.ip_network("2001:db8:ffff::/64"), ipaddress.ip_network("2001:db8:a000::/48")
PROVIDERS_SPACE = "2001:db8::/32"

# The battery of the router's clock has run down: it starts years back, before the certificates of the upgrade's
# server, and before the image was built. Once the time server has answered, it is within this many seconds.
WRONG_CLOCK, CLOCK_BOUND = "2019-06-01T00:00:00", 5

GUEST_VLAN, GUEST_ROUTER = 10, "192.168.3.1"

# The peer guest configures its network by hand: its own lasting configuration would serve the lab's segments.
QUIET = "config interface 'loopback'\n\toption device 'lo'\n\toption proto 'static'\n\toption ipaddr '127.0.0.1/8'\n"

# Renewals come soon, so that a renumbering shows within a minute.
TIMERS = {"renew-timer": 10, "rebind-timer": 20, "valid-lifetime": 60}

ADMINISTRATOR = f"""
set -e
uci batch <<EOF
set network.guest_vlan=device
set network.guest_vlan.type=8021q
set network.guest_vlan.ifname=br-lan
set network.guest_vlan.vid={GUEST_VLAN}
set network.guest_vlan.name=br-lan.{GUEST_VLAN}
set network.guest=interface
set network.guest.device=br-lan.{GUEST_VLAN}
set network.guest.proto=static
set network.guest.ipaddr={GUEST_ROUTER}/24
set dhcp.guest=dhcp
set dhcp.guest.interface=guest
set dhcp.guest.start=100
set dhcp.guest.limit=50
set dhcp.guest.leasetime=1h
add dhcp host
set dhcp.@host[-1].name=laptop
set dhcp.@host[-1].mac={LAPTOP_MAC}
set dhcp.@host[-1].ip={LAPTOP}
add firewall zone
set firewall.@zone[-1].name=guest
add_list firewall.@zone[-1].network=guest
set firewall.@zone[-1].input=REJECT
set firewall.@zone[-1].output=ACCEPT
set firewall.@zone[-1].forward=REJECT
add firewall forwarding
set firewall.@forwarding[-1].src=guest
set firewall.@forwarding[-1].dest=wan
add firewall rule
set firewall.@rule[-1].name=Guest-DHCP-DNS
set firewall.@rule[-1].src=guest
set firewall.@rule[-1].proto=udp
set firewall.@rule[-1].dest_port='53 67'
set firewall.@rule[-1].target=ACCEPT
add firewall redirect
set firewall.@redirect[-1].name=web
set firewall.@redirect[-1].src=wan
set firewall.@redirect[-1].proto=tcp
set firewall.@redirect[-1].src_dport=8080
set firewall.@redirect[-1].dest=lan
set firewall.@redirect[-1].dest_ip={LAPTOP}
set firewall.@redirect[-1].dest_port=80
EOF
uci commit
reload_config
"""

PPPOE = f"""
set -e
uci set network.wan.proto=pppoe
uci set network.wan.username={PPP_USER}
uci set network.wan.password={PPP_PASSWORD}
uci commit network
reload_config
"""


class Provider:
    """The ISP's services on the WAN host. `serve` starts its DHCP servers again with other addresses to give on the
    plain Ethernet; `serve_sessions_only` ends that service, and leaves the concentrator's sessions."""

    def __init__(self, host):
        self.host = host
        self.servers = []
        self.advertiser = None
        host.run(f"ip address add {WEB}/32 dev eth0 && ip address add {WEB6}/128 dev eth0 nodad")
        host.write("/srv/page/index.html", PAGE)
        host.start("exec busybox httpd -f -p 80 -h /srv/page")
        host.start(f"exec dnsmasq -d -p 53 --no-resolv --no-hosts --host-record={NAME},{WEB},{WEB6}")
        host.write("/tmp/chrony.conf", CHRONY)
        # -x: the peers share the build machine's clock, which is not theirs to set.
        host.start("exec chronyd -d -x -f /tmp/chrony.conf").wait_for_output("chronyd version")
        host.write("/etc/radvd.conf", RADVD)
        host.wait_for(f"curl -sf http://[{WEB6}]/ && curl -sf http://{WEB}/ && dig +short @{PROVIDER} {NAME}", WEB)
        self.serve("198.51.100.50", "2001:db8:8000::/48")

    def serve(self, uplink, delegated):
        self.uplink, self.delegated = uplink, ipaddress.ip_network(delegated)
        four = {
            "interfaces-config": {"interfaces": ["eth0"]},
            "lease-database": {"type": "memfile", "persist": False},
            **TIMERS,
            "subnet4": [
                {
                    "id": 1,
                    "subnet": "198.51.100.0/24",
                    "pools": [{"pool": f"{uplink} - {uplink}"}],
                    "option-data": [
                        {"name": "routers", "data": PROVIDER},
                        {"name": "domain-name-servers", "data": PROVIDER},
                        {"name": "ntp-servers", "data": PROVIDER},
                    ],
                }
            ],
        }
        self._start({4: four, 6: self._dhcp6(ethernet=True)}, advertise=True)

    def serve_sessions_only(self):
        self._start({6: self._dhcp6(ethernet=False)}, advertise=False)

    def _dhcp6(self, ethernet):
        six = copy.deepcopy(KEA6) | TIMERS | {"preferred-lifetime": 40}
        del six["loggers"]
        # The concentrator relays to the global address, where Kea listens only when told.
        six["interfaces-config"] = {"interfaces": [f"eth0/{PROVIDER6}"]}
        [subnet] = six["subnet6"]
        subnet["pd-pools"] = [pd_pool(self.delegated)]
        subnet["option-data"] = [{"name": "dns-servers", "data": PROVIDER6}]
        pools = [{"pool": f"{PPP_LINKS[0x100]} - {PPP_LINKS[0x1FF]}"}]
        ppp = {"id": 2, "subnet": str(PPP_LINKS), "pools": pools, "pd-pools": [pd_pool(PPP_DELEGATED)]}
        six["subnet6"] = ([subnet] if ethernet else []) + [ppp | {"option-data": subnet["option-data"]}]
        return six

    def _start(self, configurations, advertise):
        """Kea for each {family: configuration}, and radvd on the Ethernet while the provider advertises there."""
        for server in self.servers:
            server.stop()
        self.servers = []
        for family, configuration in configurations.items():
            self.host.write(f"/etc/kea/day{family}.conf", json.dumps({f"Dhcp{family}": configuration}))
            command = f"mkdir -p /run/kea /var/run/kea; exec kea-dhcp{family} -c /etc/kea/day{family}.conf"
            self.servers.append(self.host.start(command))
        for server in self.servers:
            server.wait_for_output("_STARTED")
        if advertise and not self.advertiser:
            self.advertiser = self.host.start("mkdir -p /run/radvd; exec radvd --nodaemon --logmethod stderr")
        elif self.advertiser and not advertise:
            self.advertiser.stop()
            self.advertiser = None

    def route_to(self, router):
        """Kea delegates the prefix; its router on the way is the one that routes it."""

        def address():
            status = router.ubus("network.interface.wan6", "status")
            return [entry["address"] for entry in status.get("ipv6-address", []) if entry["address"].startswith("2001")]

        [wan6] = wait_for(address, "a global address on wan6")
        self.host.run(f"ip -6 route replace {PROVIDERS_SPACE} via {wan6}")


def pd_pool(network):
    return {"prefix": str(network.network_address), "prefix-len": network.prefixlen, "delegated-len": 56}


# pppd runs it on the concentrator when IPv6 is up on a session, with the session's device first. Only the newest
# session is served: one that is still winding down belongs to a router that has gone.
SESSION_IPV6_UP = f"""#!/bin/sh
tools=/tmp/lab/bin
for file in /tmp/radvd.pid /tmp/relay.pid; do
    [ -f $file ] || continue
    pid=$(cat $file)
    kill $pid
    while kill -0 $pid 2>/dev/null; do sleep 0.1; done
    rm -f $file
done
$tools/ip -6 address add {PPP_LINKS[1]}/{PPP_LINKS.prefixlen} dev "$1" nodad
$tools/ip -6 route replace {PPP_DELEGATED} dev "$1"
cat >/tmp/radvd.conf <<END
interface $1 {{
    AdvSendAdvert on;
    MinRtrAdvInterval 3;
    MaxRtrAdvInterval 10;
    AdvManagedFlag on;
    AdvOtherConfigFlag on;
    prefix {PPP_LINKS} {{ }};
    RDNSS {PROVIDER6} {{ }};
}};
END
$tools/radvd -C /tmp/radvd.conf -p /tmp/radvd.pid
$tools/dhcrelay -6 -pf /tmp/relay.pid -l "$1" -u {PROVIDER6}%eth0
"""


class Concentrator:
    """PPPoE on the peer guest's eth0, which is on the WAN."""

    def __init__(self, machine):
        self.machine = machine
        machine.run(
            f"ip link set eth0 up && ip address add {CONCENTRATOR}/24 dev eth0"
            f" && ip route add default via {PROVIDER} && sysctl -w net.ipv4.ip_forward=1"
            f" && ip -6 address add {CONCENTRATOR6}/64 dev eth0 nodad && ip -6 route add default via {PROVIDER6}"
            " && sysctl -w net.ipv6.conf.all.forwarding=1"
        )
        # Echo requests end a session whose router went without a word, as on a restart in the middle of an upgrade.
        options = f"require-chap\nname isp\n+ipv6\nms-dns {PROVIDER}\nlcp-echo-interval 1\nlcp-echo-failure 3\n"
        machine.write("/etc/ppp/pppoe-server-options", options)
        machine.write("/etc/ppp/ipv6-up", SESSION_IPV6_UP, mode=0o755)
        machine.write("/etc/ppp/chap-secrets", f"{PPP_USER} isp {PPP_PASSWORD} *\n", mode=0o600)
        machine.write("/tmp/pool", f"{PPP_CLIENT}\n" * 8)
        plugin = "/usr/lib/pppd/*/pppoe.so"
        self.server = machine.start(f"exec pppoe-server -F -k -g {plugin} -I eth0 -L {PPP_SERVER} -p /tmp/pool")


def build_upgrade(lab, image):
    """A later build of the disk image, packed as for an upgrade."""
    pack(lab.disk(files={"/etc/build": "next\n"}), image)
    return image


@pytest.fixture(scope="module")
def day(lab, wan_host):
    """The ISP, the router, the peer guest and the laptop; the router and the peer boot side by side, while the image
    for the upgrade is built."""
    with ThreadPoolExecutor(1) as builder:
        # The lab names its files from a counter, which exists once the first name has been taken here.
        upgrade_image = builder.submit(build_upgrade, lab, lab.new_path("next.img.gz"))
        isp = Provider(wan_host)
        wan_host.run(f"ip route add 10.64.0.0/24 via {CONCENTRATOR}")
        peer = lab.router(nics=[lab.wan, lab.lan], wait=False, files={"/etc/config/network": QUIET})
        router = lab.disk_router(memory=512, qemu_args=["-rtc", f"base={WRONG_CLOCK}"])
        peer.wait_for_boot()
        peer.run("for name in network firewall dnsmasq dorozo; do /etc/init.d/$name stop; done; true")
        laptop = lab.lan.host(mac=LAPTOP_MAC)
        yield Day(isp, router, peer, laptop, upgrade_image)


class Day:
    def __init__(self, isp, router, peer, laptop, upgrade_image):
        self.isp, self.router, self.peer, self.laptop = isp, router, peer, laptop
        self.upgrade_image = upgrade_image  # a future
        self.dhcp_client = None
        self.concentrator = None

    def connect_laptop(self):
        """As a laptop does when it is plugged in: dhcpcd asks for both families, and writes the resolver file."""
        if self.dhcp_client:
            self.dhcp_client.stop()
        self.laptop.run("ip -4 address flush dev eth0; ip -6 address flush dev eth0 scope global")
        self.laptop.run("rm -rf /var/lib/dhcpcd")
        self.laptop.write("/etc/resolv.conf", "")
        self.dhcp_client = self.laptop.start("exec dhcpcd --nobackground --noipv4ll --noarp eth0")
        return self.laptop_address(4)

    def laptop_addresses(self, family, within=None):
        """Its global addresses of that family that are not deprecated, those in a network if one is given."""
        shown = self.laptop.run(f"ip -{family} -o address show dev eth0 scope global -deprecated").out
        addresses = [ipaddress.ip_interface(line.split()[3]).ip for line in shown.splitlines()]
        return [address for address in addresses if within is None or address in within]

    def laptop_address(self, family, within=None):
        return wait_for(lambda: self.laptop_addresses(family, within), f"an IPv{family} address in {within}")[0]

    def ssh(self, script, check=True):
        return self.laptop.run(f"{SSH} root@{ROUTER} sh -s", input=script, check=check)

    def configuration(self):
        return self.router.run("md5sum /etc/config/* /etc/shadow").out


def reaches(host, address, port, seconds=3):
    """Whether a TCP connection is accepted; a refusal or silence says no."""
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    with host.socket(family, socket.SOCK_STREAM) as client:
        client.settimeout(seconds)
        try:
            client.connect((address, port))
        except (ConnectionRefusedError, TimeoutError, socket.timeout):
            return False
    return True


def fetches_the_page(day, *families):
    for family in families:
        day.laptop.wait_for(f"curl -{family} -sf --max-time 5 http://{NAME}/", PAGE.strip())


def first_boot_serves(day):
    """What a router fresh from the box does without being told: addresses, names, a page over both families, time;
    and the WAN sees neither its SSH nor the LAN."""
    leased = day.connect_laptop()
    assert 100 <= int(str(leased).rsplit(".", 1)[1]) < 250, leased
    day.isp.route_to(day.router)
    lan_prefix = day.laptop_address(6, day.isp.delegated)
    assert f"nameserver {ROUTER}\n" in day.laptop.read("/etc/resolv.conf")
    fetches_the_page(day, 4, 6)

    day.router.wait_for(NTPD, f"-p {PROVIDER}")
    # The client takes several answers before it trusts the time, and more on a busy host, where their delays vary.
    day.router.wait_for("cat /var/state/dnsmasqsec", "ntpd says time is valid", timeout=300)
    before = time.time()
    shown = int(day.router.run("date +%s").out)
    assert before - CLOCK_BOUND < shown < time.time() + CLOCK_BOUND, time.ctime(shown)

    wan_host = day.isp.host
    wan_host.run(f"ip route replace 192.168.1.0/24 via {day.isp.uplink}")
    listener = day.laptop.start("exec socat TCP6-LISTEN:8000,fork,reuseaddr SYSTEM:'echo inside'")
    day.laptop.wait_for("ss -ltn", ":8000")
    assert reaches(day.laptop, "127.0.0.1", 8000)
    wan6 = day.router.ubus("network.interface.wan6", "status")["ipv6-address"][0]["address"]
    closed = {
        "SSH over IPv4": (day.isp.uplink, 22),
        "SSH over IPv6": (wan6, 22),
        "the LAN over IPv4": (str(leased), 8000),
        "the LAN over IPv6": (str(lan_prefix), 8000),
    }
    assert [what for what, (address, port) in closed.items() if reaches(wan_host, address, port)] == []
    listener.stop()


def test_first_boot_with_the_shipped_configuration(day):
    assert f"setting system clock to {WRONG_CLOCK[:10]}" in day.router.run("dmesg").out
    first_boot_serves(day)


def test_the_administrator_sets_a_password_on_the_console_and_logs_in_by_ssh(day):
    console = day.router.console
    console.skip()
    console.send("passwd\n")
    for _ in range(2):
        console.expect("password: ")
        console.send(f"{PASSWORD}\n")
    console.expect(SHELL_PROMPT)
    assert day.laptop.run(f"{SSH} root@{ROUTER} cat /proc/sys/kernel/hostname").out == "Velmorandix"
    wrong = f"{SSH.replace(PASSWORD, 'wrong')} -o NumberOfPasswordPrompts=1 root@{ROUTER} true"
    assert not day.laptop.run(wrong, check=False).ok


def test_a_guest_vlan_a_port_forward_and_a_static_lease_while_a_ping_runs(day):
    start_servers(day.laptop)
    ping = day.laptop.start(f"exec ping -n -i 0.2 {PROVIDER}")
    day.laptop.wait_for(f"ping -c 1 -W 1 {PROVIDER}")
    day.ssh(ADMINISTRATOR)

    # The guest's VLAN, from a guest behind a tagged port.
    day.router.wait_for("ip -4 address show dev br-lan.10", GUEST_ROUTER)
    guest = day.peer
    guest.run(f"ip link set eth1 up && ip link add link eth1 name eth1.{GUEST_VLAN} type vlan id {GUEST_VLAN}")
    guest.run(f"ip link set eth1.{GUEST_VLAN} up")
    lease = guest.wait_for(f"udhcpc -q -f -n -t 3 -i eth1.{GUEST_VLAN} -s /bin/true 2>&1", f"from {GUEST_ROUTER}").out
    guest_address = re.search(r"lease of (192\.168\.3\.\d+)", lease)[1]
    assert 100 <= int(guest_address.rsplit(".", 1)[1]) < 150
    guest.run(f"ip address add {guest_address}/24 dev eth1.{GUEST_VLAN} && ip route add default via {GUEST_ROUTER}")
    guest.wait_for(f"ping -c 1 -W 1 {PROVIDER}")
    for inside in day.laptop_address(4), ROUTER:
        assert not guest.run(f"ping -c 2 -W 1 {inside}", check=False).ok, inside
    guest.run(f"ip address flush dev eth1.{GUEST_VLAN}")

    # The ping ends before the laptop moves to its static lease, whose change of address would cost it a reply.
    day.router.wait_for("nft list ruleset", "guest")
    ping.stop(2)  # SIGINT: it prints its statistics
    sent, received = map(int, re.search(r"(\d+) packets transmitted, (\d+) received", ping.output).groups())
    assert sent > 20 and received == sent, ping.output.splitlines()[-3:]

    # A renewing client hears no refusal, which is broadcast, so the laptop takes its lease when it is next plugged in.
    assert str(day.connect_laptop()) == LAPTOP

    # The port forward, from the provider, to the laptop's web server.
    day.isp.host.wait_for(f"curl -sf --max-time 5 http://{day.isp.uplink}:8080/small", "hello")


def test_the_isp_renumbers_and_the_lan_follows(day):
    old = day.isp.delegated
    day.isp.serve("198.51.100.60", "2001:db8:9000::/48")
    day.router.wait_for("cat /var/run/ve4.state", '"198.51.100.60"', timeout=120)
    day.isp.route_to(day.router)
    day.laptop_address(6, day.isp.delegated)
    wait_for(lambda: not day.laptop_addresses(6, old), "the old prefix to be deprecated on the laptop")
    fetches_the_page(day, 4, 6)


def test_the_isp_switches_to_pppoe_and_the_lan_follows(day):
    ethernet = day.isp.delegated
    day.concentrator = Concentrator(day.peer)
    day.isp.serve_sessions_only()
    day.ssh(PPPOE, check=False)  # the session may end as the uplink goes
    day.router.wait_for("ip route show default", "dev pppoe-wan", timeout=120)
    wan = day.router.ubus("network.interface.wan", "status")
    assert wan["ipv4-address"][0]["address"] == PPP_CLIENT

    # IPv6 comes over the session too: the delegated prefix by way of the relay, and the route from the advertisements.
    day.isp.host.run(f"ip -6 route replace {PROVIDERS_SPACE} via {CONCENTRATOR6}")
    day.laptop_address(6, PPP_DELEGATED)
    wait_for(lambda: not day.laptop_addresses(6, ethernet), "the Ethernet uplink's prefix to be deprecated")
    day.router.wait_for("ip -6 route show default", "dev pppoe-wan")
    fetches_the_page(day, 4, 6)
    day.isp.host.wait_for(f"curl -sf --max-time 5 http://{PPP_CLIENT}:8080/small", "hello")


def serves_as_configured(day):
    """What steps 2 and 3 left: the PPPoE uplink, the guests' VLAN, the port forward, and SSH with the password."""
    day.router.wait_for("ip route show default", "dev pppoe-wan", timeout=120)
    day.router.wait_for(f"ip -4 address show dev br-lan.{GUEST_VLAN}", GUEST_ROUTER)
    day.laptop.wait_for(f"{SSH} root@{ROUTER} uci get network.guest.device", f"br-lan.{GUEST_VLAN}")
    fetches_the_page(day, 4, 6)
    day.isp.host.wait_for(f"curl -sf --max-time 5 http://{PPP_CLIENT}:8080/small", "hello")


def test_a_reboot_keeps_everything(day):
    before = day.configuration()
    day.router.reboot(password=PASSWORD)
    assert day.configuration() == before
    serves_as_configured(day)


def renew_the_certificate(laptop):
    """The upgrade's server takes a certificate issued now, after the image was built: only a set clock trusts it."""
    issued = time.strftime("%Y%m%d%H%M%SZ", time.gmtime(time.time() - 60))
    laptop.run(
        f"cd /srv && openssl req -x509 -not_before {issued} -key key.pem -out stranger.pem -subj /CN=stranger"
        " -CA ca.pem -CAkey ca.key -addext basicConstraints=CA:false -addext subjectAltName=DNS:stranger"
        " && nginx -e stderr -c /tmp/nginx.conf -s reload"
    )
    served = "openssl s_client -connect localhost:444 </dev/null 2>/dev/null | openssl x509 -noout -fingerprint"
    laptop.wait_for(f'test "$({served})" = "$(openssl x509 -in /srv/stranger.pem -noout -fingerprint)"')


def test_sysupgrade_from_an_https_url_keeps_the_configuration(day):
    before = day.configuration()
    renew_the_certificate(day.laptop)
    shutil.copyfile(day.upgrade_image.result(), day.laptop.path("/srv/next"))
    trust_the_server(day.router)
    day.peer.run("logger -t lab upgrading")
    upgrade(day.router, f"{SERVER}/next", PASSWORD)
    # The router ended its PPPoE session itself before the upgrade, rather than leave it for the concentrator's echo
    # requests to find dead.
    since = day.peer.run("rirudar").out.partition("lab: upgrading")[2]
    assert "LCP terminated by peer" in since and "No response to" not in since
    assert day.router.read("/etc/build") == "next\n"
    assert day.configuration() == before
    serves_as_configured(day)


def test_failsafe_mode_repairs_a_broken_network_configuration(day):
    router = day.router
    router.run("uci set network.lan.device=br-lna && uci commit network && reload_config")
    day.laptop.wait_for(f"! ping -c 1 -W 1 {ROUTER}")

    router.console.skip()
    router.run("(sleep 1; reboot) >/dev/console 2>&1 &")
    router.console.expect(r"Press the \[f\] key and hit \[enter\] to enter failsafe mode", BOOT_TIMEOUT)
    router.console.send("f\n")
    router.console.expect("FAILSAFE MODE active")
    router.console.expect(SHELL_PROMPT)
    # Failsafe mode puts the router's address on the LAN port whatever the configuration says.
    day.laptop.wait_for(f"ping -c 1 -W 1 {ROUTER}")
    router.attach()
    router.run("mount_root && uci set network.lan.device=br-lan && uci commit network")
    router.reboot("sync; reboot -f", PASSWORD)
    serves_as_configured(day)


def test_a_factory_reset_brings_back_the_first_boot(day):
    # The provider takes the router back on its plain Ethernet, as on the first day.
    day.isp.serve(day.isp.uplink, day.isp.delegated)
    day.router.reboot("factoryreset -y -r")  # the console asks for no password
    assert day.router.read("/etc/shadow").startswith("root:::")
    assert day.router.run("uci -q get network.guest", check=False).returncode == 1
    first_boot_serves(day)
