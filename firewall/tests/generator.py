"""The generator in a sandbox, where the bus, /sys and nft tell it what the test wants."""

import re
import shlex

import pytest

from tests.native.bus import DEFAULT_SOCKET, Bus
from tests.native.fixtures import NATIVE
from tests.native.sandbox import Sandbox
from tests.support import SOURCE

SHIPPED = (SOURCE / "files/etc/config/firewall").read_text()

ZONES = """
    defaults input=reject output=accept forward=reject
    zone name=lan network=lan input=accept output=accept forward=accept auto_helper=0
    zone name=wan network='wan wan6' input=reject output=accept forward=drop masq=1 masq6=1
"""

# It knows no tables, and accepts any script unless that matches /tmp/refuse.
FAKE_NFT = """
case "$*" in
*--json*) cat /tmp/listing.json ;;
*'-f /'*) cat >/tmp/applied; ! grep -qf /tmp/refuse /tmp/applied ;;
*) ! echo "$*" | grep -qf /tmp/refuse ;;
esac
"""

FAKE_SYSFS = """
mount -t tmpfs sys /sys && mkdir -p /sys/module/nf_conntrack_ftp /sys/class/net && cd /sys/class/net
mkdir -p lo eth0 eth1 eth0.5/lower_eth0 br-lan/lower_eth0.5 br-lan/lower_eth2 && echo 0x9 >lo/flags
"""


def uci(sections):
    """A configuration file from lines like "rule src=wan proto=tcp proto=udp", where a repeated option is a list."""
    text = ""
    for kind, *options in filter(None, map(shlex.split, sections.splitlines())):
        pairs = [option.split("=", 1) for option in options]
        names = [name for name, _ in pairs]
        text += f"config {kind}\n"
        for name, value in pairs:
            is_list = names.count(name) > 1 or name.endswith("[]")
            text += f"\t{'list' if is_list else 'option'} {name.removesuffix('[]')} {shlex.quote(value)}\n"
    return text


def interface(name, device, *addresses, **members):
    status = {"interface": name, "proto": "static", "up": bool(addresses), "device": device}
    for address, mask in (address.split("/") for address in addresses):
        member = "ipv6-address" if ":" in address else "ipv4-address"
        status.setdefault(member, []).append({"address": address, "mask": int(mask)})
    return status | members


def interfaces():
    assignments = {"ipv6-prefix-assignment": [{"local-address": {"address": "fd00::1", "mask": 64}}, {}]}
    return [
        interface("lan", "br-lan", "192.168.1.1/24", "10.1.0.1/16", **assignments),
        interface("wan", "eth1", "198.51.100.2/24"),
        interface("wan6", "eth1", "2001:db8::2/64"),
        interface("dial", "eth3", "203.0.113.7/24", l3_device="pppoe-dial"),
        interface("down", None),
    ]


class Ruleset:
    def __init__(self, result):
        self.text = result.stdout
        self.warnings = result.stderr.splitlines()
        blocks = re.findall(r"^\t(\w[^\n]*) \{\n(.*?)^\t\}", self.text, re.MULTILINE | re.DOTALL)
        self.blocks = {
            title.removeprefix("chain "): [line.strip() for line in body.splitlines()] for title, body in blocks
        }

    def lines(self):
        """Each line of each block, after the block's name and without its comment."""
        return [f"{name}: {line.split(' comment ')[0]}" for name, body in self.blocks.items() for line in body]


class Generator:
    def __init__(self):
        self.sandbox = Sandbox(NATIVE)
        self.sandbox.run(FAKE_SYSFS)
        self.sandbox.stub("/usr/sbin/nft", FAKE_NFT)
        self.bus = Bus(self.sandbox, DEFAULT_SOCKET, self.sandbox.path(DEFAULT_SOCKET))
        self.bus.peer().serve("network.interface", dump=lambda _: {"interface": self.interfaces})
        self.bus.peer().serve("service", get_data=lambda _: self.services)
        devices = {"br-lan": {"devtype": "bridge"}, "eth0.5": {"devtype": "vlan"}}
        self.bus.peer().serve("network.device", status=lambda _: devices)

    def reset(self):
        self.interfaces = interfaces()
        self.services = {}
        self.sandbox.path("/var/run/ve4.state").unlink(missing_ok=True)
        self.sandbox.write("/tmp/listing.json", '{"nftables": [{"metainfo": {}}]}')
        self.refuse("nothing at all")

    def refuse(self, pattern):
        self.sandbox.write("/tmp/refuse", f"{pattern}\n")

    def configure(self, sections):
        self.sandbox.write("/etc/config/firewall", uci(sections))

    def ve4(self, *arguments, **options):
        return self.sandbox.run(["ve4", *arguments], **options)

    def render(self, sections):
        self.configure(sections)
        return Ruleset(self.ve4("print"))

    def close(self):
        self.bus.close()
        self.sandbox.close()


@pytest.fixture(scope="module")
def shared_generator():
    generator = Generator()
    yield generator
    generator.close()


@pytest.fixture
def generator(shared_generator):
    shared_generator.reset()
    return shared_generator
