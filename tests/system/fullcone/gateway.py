"""A NAT gateway in a network namespace of the guest, out of reach of the router's own firewall and network manager."""

import contextlib
import itertools
import os
import select
import socket
import struct

from tests.support import wait_for

EXTERNAL = {4: "198.51.100.2", 6: "2001:db8::2"}


class Gateway:
    def __init__(self, lab, module=None, **options):
        self.inside, self.outside = lab.segment(), lab.segment()
        self.router = lab.router(nics=[lab.lan, lab.wan, self.inside, self.outside], **options)
        if module:
            self.router.put(module, "/tmp/nft_fullcone.ko")
            # The module loader looks for the folder of the running kernel's modules, which another kernel lacks.
            self.router.run("mkdir -p /lib/modules/$(uname -r) && insmod /tmp/nft_fullcone.ko")
        self.router.run("""
            test -d /sys/module/nft_fullcone || insmod /lib/modules/*/nft_fullcone.ko
            mkdir -p /run/netns && ip netns add nat && ip link set eth2 netns nat && ip link set eth3 netns nat
        """)
        self.run(f"""
            sysctl -w net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1 net.netfilter.nf_conntrack_events=1
            sysctl -w net.ipv6.conf.eth2.accept_dad=0 net.ipv6.conf.eth3.accept_dad=0
            ip address add 10.0.0.1/24 dev eth2; ip address add fd00::1/64 dev eth2; ip link set eth2 up
            ip address add {EXTERNAL[4]}/24 dev eth3; ip address add {EXTERNAL[6]}/64 dev eth3; ip link set eth3 up
        """)

    def run(self, script, **options):
        return self.router.run("ip", "netns", "exec", "nat", "sh", "-ec", script, **options)

    def load(self, statement="fullcone", family="inet", inbound="fullcone"):
        """Replaces the ruleset. Taking the outside link down ends its connections, and with them the mappings."""
        self.run("ip link set eth3 down; ip link set eth3 up")
        self.run(f"ip address replace {EXTERNAL[6]}/64 dev eth3; nft -f -", input=f"""
            flush ruleset
            table {family} nat {{
                chain inbound {{ type nat hook prerouting priority dstnat; iifname eth3 {inbound}; }}
                chain outbound {{ type nat hook postrouting priority srcnat; oifname eth3 {statement}; }}
            }}
        """)  # fmt: skip

    def inside_host(self, number):
        host = self.inside.host(f"10.0.0.{number}/24", f"fd00::{number}/64", gateway="10.0.0.1")
        host.run("ip route add default via fd00::1")
        return host

    def outside_host(self, *numbers):
        return self.outside.host(*(a for n in numbers for a in (f"198.51.100.{n}/24", f"2001:db8::{n}/64")))


def udp(host, address, port=0):
    endpoint = host.socket(socket.AF_INET6 if ":" in address else socket.AF_INET)
    endpoint.bind((address, port))
    return endpoint


def deliver(sender, target, receiver):
    """Sends until a datagram arrives, and returns where the receiver saw it come from."""
    token = os.urandom(8)

    def attempt():
        sender.sendto(token, target)
        while select.select([receiver], [], [], 0.2)[0]:
            data, source = receiver.recvfrom(100)
            if data == token:
                return source[:2]

    return wait_for(attempt, f"a datagram to {target}")


class Flows:
    """Opens UDP connections through the gateway, by one datagram each, as fast as it lets them through."""

    WINDOW = 50

    def __init__(self, gateway):
        self._sender = gateway.inside_host(10).socket(kind=socket.SOCK_RAW, protocol=socket.IPPROTO_UDP)
        self._receiver = gateway.outside_host(50).socket(kind=socket.SOCK_RAW, protocol=socket.IPPROTO_UDP)
        self._receiver.settimeout(1)

    def open(self, port_pairs):
        """Returns how many of the datagrams arrived."""
        arrived = 0
        for window in itertools.batched(port_pairs, self.WINDOW):
            for source, destination in window:
                self._sender.sendto(struct.pack(">4H", source, destination, 8, 0), ("198.51.100.50", 0))
            with contextlib.suppress(TimeoutError):
                for _ in window:
                    self._receiver.recv(100)
                    arrived += 1
        return arrived
