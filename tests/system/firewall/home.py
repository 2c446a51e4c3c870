"""The router between a LAN host and a provider's host, with IPv4 by DHCP and static IPv6."""

import re
import socket

from firewall.tests.generator import SHIPPED, uci

CLIENT = {4: "192.168.1.2", 6: "fd00::2"}
PROVIDER = {4: "198.51.100.1", 6: "2001:db8::1"}
EXTERNAL = {4: "198.51.100.50", 6: "2001:db8::50"}

# The router listens here on all its addresses; its SSH server does so only on the LAN.
SERVICE = 2222

# Interface events wait their turn, and each may reload the firewall. The manager answers only between two of them.
NO_MORE_EVENTS = "! pgrep -f '[h]otplug-call' && ubus call network.interface dump && ! pgrep -f '[h]otplug-call'"

STATIC_IPV6 = f"""
set network.wan6.proto=static
set network.wan6.ip6addr={EXTERNAL[6]}/64
set network.lan.ip6addr=fd00::1/64
delete network.lan.ip6assign
commit network
"""


class Home:
    def __init__(self, router, lan_host, wan_host):
        self.router, self.client, self.provider = router, lan_host, wan_host
        self._dhcp_server = None
        lan_host.run(f"ip address add {CLIENT[6]}/64 dev eth0; ip route add default via fd00::1")
        wan_host.run(f"ip route add 192.168.1.0/24 via {EXTERNAL[4]}; ip route add fd00::/64 via {EXTERNAL[6]}")
        router.run("uci batch && ubus call network reload", input=STATIC_IPV6)
        self.lease(EXTERNAL[4])
        router.start(f"socat TCP6-LISTEN:{SERVICE},fork /dev/null")
        router.wait_for("ss -ltn", f":{SERVICE}")
        lan_host.wait_for(f"ping -c 1 -W 1 {PROVIDER[4]} && ping -c 1 -W 1 {PROVIDER[6]}")

    def lease(self, address):
        """Has the provider hand out an address, and waits until the firewall knows of it."""
        self.router.run("ifdown wan")
        if self._dhcp_server:
            self._dhcp_server.stop()
        self._dhcp_server = self.provider.start(
            f"exec dnsmasq -d -p 0 --no-ping --dhcp-authoritative --leasefile-ro --dhcp-range={address},{address}"
        ).wait_for_output("IP range")
        self.router.run("ifup wan")
        self.router.wait_for("cat /var/run/ve4.state", f'"{address}"')
        self.router.wait_for(NO_MORE_EVENTS)

    def write(self, sections="", *changes):
        """The shipped configuration with further sections, and changes like "@zone[1].masq6=1"."""
        self.router.write("/etc/config/firewall", SHIPPED + uci(sections))
        for change in changes:
            self.router.run(f"uci set 'firewall.{change}' && uci commit firewall")

    def configure(self, sections="", *changes):
        self.write(sections, *changes)
        self.router.run("ve4 restart")


def endpoint(host, address, port=0, kind=socket.SOCK_DGRAM):
    bound = host.socket(socket.AF_INET6 if ":" in address else socket.AF_INET, kind)
    bound.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    bound.bind((address, port))
    return bound


def listen(host, address, port=0):
    listener = endpoint(host, address, port, socket.SOCK_STREAM)
    listener.listen()
    return listener


def is_open(host, address, port):
    """Whether a connection is accepted or refused."""
    with endpoint(host, "::" if ":" in address else "0.0.0.0", kind=socket.SOCK_STREAM) as client:
        try:
            client.connect((address, port))
        except ConnectionRefusedError:
            return False
    return True


def packets(router, chain, comment):
    """The counter of the rule with a comment."""
    listing = router.run("nft", "list", "chain", "inet", "ve4", chain).out
    return int(re.search(rf'counter packets (\d+) .*"!ve4: {comment}', listing)[1])
