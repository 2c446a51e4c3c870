"""zuvidi in the sandbox, with the devices eth0 to eth3. Each is a veth whose other end, far0 to far3, is its cable."""

import json
import textwrap

import pytest

from tests.support import wait_for

IP = "/usr/bin/ip"

# A protocol that does nothing by itself: the test reports in its place. /tmp/<action>.sh adds to an action.
PUPPET = r"""#!/bin/sh
if [ "$2" = dump ]; then
    echo '{"name": "puppet", "renew-handler": true, "no-proto-task": true,' \
        '"config": [["word:string", 3], ["checkup_interval", 5]]}'
    echo '{"name": "tasked"}'
    echo '{"name": "rootless", "no-device": true, "available": true, "no-proto-task": true, "lasterror": true}'
    exit
fi
. /lib/zuvidi/zuvidi-proto.sh
echo "$3 $2${ERROR:+ $ERROR}" >>/tmp/actions
[ ! -e "/tmp/$2.sh" ] || . "/tmp/$2.sh"
"""

HOTPLUG = 'echo $INTERFACE $ACTION $DEVICE $(env | sed -n "s/^IFUPDATE_\\(.*\\)=1/\\1/p" | sort) >>/tmp/events'


def sections(*described):
    """Configuration text from ("type name", {option: value or list}) pairs."""
    lines = []
    for head, options in described:
        lines.append(f"config {head}")
        for name, value in options.items():
            kind, values = ("list", value) if isinstance(value, list) else ("option", [value])
            lines += [f"\t{kind} {name} '{each}'" for each in values]
    return "\n".join(lines) + "\n"


def static(name, device, address, **options):
    return f"interface {name}", {"device": device, "proto": "static", "ipaddr": address} | options


def puppet(name, device, **options):
    return f"interface {name}", {"device": device, "proto": "puppet"} | options


class Manager:
    def __init__(self, sandbox, bus):
        self.sandbox = sandbox
        self.bus = bus
        self._client = None
        self.daemon = None
        sandbox.run("rm /lib/zuvidi/proto/*; mkdir -p /tmp/resolv.conf.d; touch /tmp/actions /tmp/events")
        sandbox.write("/lib/zuvidi/proto/puppet.sh", PUPPET, 0o755)
        sandbox.stub("/sbin/hotplug-call", HOTPLUG)
        self.ip("-batch -", input="".join(f"link add far{n} up type veth peer name eth{n}\n" for n in range(4)))

    def start(self, *described):
        self.sandbox.write("/etc/config/network", sections(*described))
        self.daemon = self.sandbox.start("zuvidi", "-S", "-d", "7")
        self.bus.ubus("-t", "120", "wait_for", "network.interface")
        self._client = self.bus.peer()
        self.call("network", "get_proto_handlers")

    def reload(self, *described):
        self.sandbox.write("/etc/config/network", sections(*described))
        self.call("network", "reload")

    def answer(self, path, method, data=None, **options):
        """The status of a call, and its replies."""
        return self._client.call(self._client.lookup(path), method, data, **options)

    def call(self, path, method, /, **data):
        status, replies = self.answer(path, method, data)
        assert status == 0
        return replies[0] if replies else None

    def status(self, interface):
        return self.call("network.interface", "status", interface=interface)

    def names(self):
        return [each["interface"] for each in self.call("network.interface", "dump")["interface"]]

    def wait_until(self, interface, **expected):
        __tracebackhide__ = True
        wait_for(lambda: expected.items() <= self.status(interface).items(), f"{interface} with {expected}")

    def report(self, interface, action, **members):
        """The status of a report. An underscore in a member's name stands for a dash, except in dns_search."""
        data = {name if name == "dns_search" else name.replace("_", "-"): value for name, value in members.items()}
        return self.answer(f"network.interface.{interface}", "notify_proto", data | {"action": action})[0]

    def update(self, interface, **members):
        wait_for(lambda: (state := self.status(interface))["up"] or state["pending"], f"{interface} to be started")
        assert self.report(interface, 0, link_up=True, **members) == 0

    def on(self, action, script):
        self.sandbox.write(f"/tmp/{action}.sh", textwrap.dedent(script))

    def logged(self, log, interface):
        """The lines of /tmp/actions or /tmp/events about an interface."""
        lines = (line.partition(" ") for line in self.sandbox.read(f"/tmp/{log}").splitlines())
        return [rest for name, _, rest in lines if name == interface]

    def expect(self, log, interface, *lines):
        __tracebackhide__ = True
        wait_for(lambda: len(self.logged(log, interface)) >= len(lines), f"{lines} in the {log}")
        assert self.logged(log, interface) == list(lines)

    def ip(self, arguments, **options):
        """The lines that iproute2 prints, with single blanks."""
        return [" ".join(line.split()) for line in self.sandbox.run(f"{IP} {arguments}", **options).out.splitlines()]

    def addresses(self, device):
        (link,) = json.loads("".join(self.ip(f"-j address show {device}")))
        return {f"{a['local']}/{a['prefixlen']}": a for a in link["addr_info"] if a["scope"] != "link"}


@pytest.fixture(name="net")
def manager(sandbox, sandbox_bus):
    made = Manager(sandbox, sandbox_bus)
    yield made
    assert not made.daemon or made.daemon.stop() == 0, made.daemon.output[-8000:]
