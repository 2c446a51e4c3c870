"""The lab's networks: segments, the hosts on them, and packet captures."""

import socket
from signal import SIGINT

from tests.namespace import Namespace, socket_in
from tests.support import TIMEOUT, Runner, wait_for

# A port passes on every link-local group address that the kernel lets it, so that LACP and STP cross a segment.
FORWARD_LINK_LOCAL = 0xFFFD


class Capture:
    """Packets as tcpdump sees them, from now on. Questions are asked with tshark's display filters."""

    def __init__(self, place, device, capture_filter, path):
        self.path = path
        command = ["tcpdump", "-Z", "root", "--immediate-mode", "-U", "-i", device, "-w", path, capture_filter]
        self._process = place.start(command).wait_for_output("listening on")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()

    def stop(self):
        self._process.stop(SIGINT)

    def fields(self, display_filter, *fields):
        """A row for each matching packet so far, with the values of the named fields."""
        selection = [word for field in fields or ["frame.number"] for word in ("-e", field)]
        command = ["tshark", "-n", "-r", self.path, "-Y", display_filter, "-T", "fields", *selection]
        result = Runner().run(command, check=False)
        # The last packet may be half written.
        assert result.ok or "cut short" in result.stderr, result.stderr
        return [line.split("\t") for line in result.stdout.splitlines()]

    def wait_for(self, display_filter, *fields, timeout=TIMEOUT):
        __tracebackhide__ = True
        return wait_for(lambda: self.fields(display_filter, *fields), f"a packet with {display_filter}", timeout, 0.5)

    def packets(self):
        """The packets so far, decoded by scapy."""
        from scapy.all import rdpcap  # slow to load, so only for those who ask

        return rdpcap(str(self.path))


class Segment:
    """An Ethernet segment: a plain switch, which passes tagged frames and has no address of its own."""

    def __init__(self, lab, name):
        self._lab = lab
        self.name = name
        lab.switch.run(f"ip link add name {name} up type bridge mcast_snooping 0")

    def plug(self, port):
        self._lab.switch.run(
            f"ip link set dev {port} master {self.name} up &&"
            f"ip link set dev {port} type bridge_slave group_fwd_mask {FORWARD_LINK_LOCAL}"
        )

    def host(self, *addresses, **options):
        """A new host with its eth0 on this segment. The options are those of `Host.connect`."""
        host = self._lab.adopt(Host(self._lab))
        host.connect(self, *addresses, **options)
        return host

    def capture(self, capture_filter=""):
        return Capture(self._lab.switch, self.name, capture_filter, self._lab.new_path(f"{self.name}.pcap"))


class Host(Namespace):
    """A Debian machine: the build root's programs, with a network and a writable root of its own."""

    def __init__(self, lab):
        super().__init__()
        self._lab = lab
        self.write("/etc/resolv.conf", "")

    def connect(self, segment, *addresses, device="eth0", mac=None, gateway=None):
        """Adds a network device. Addresses have their prefix length, and are usable at once."""
        port = self._lab.new_name("veth")
        self._lab.switch.run(f"ip link add name {port} type veth peer name {device} netns {self.pid}")
        segment.plug(port)
        steps = [
            f"ethtool -K {device} tx off",  # complete checksums, as on a wire
            f"sysctl -w net.ipv6.conf.{device}.accept_dad=0",
            f"ip link set dev {device} address {mac or self._lab.new_mac()} up",
            *(f"ip address add {address} dev {device}" for address in addresses),
            *([f"ip route add default via {gateway} dev {device}"] if gateway else []),
        ]
        self.run(" && ".join(steps))

    def capture(self, capture_filter="", device="eth0"):
        return Capture(self, device, capture_filter, self._lab.new_path("host.pcap"))

    def socket(self, family=socket.AF_INET, kind=socket.SOCK_DGRAM, protocol=0):
        """A socket in this host's network, for the scenario itself to use."""
        return socket_in(self.pid, family, kind, protocol)

    def report(self):
        for process in self.processes:
            yield f"peer: {process.command}", process.output
