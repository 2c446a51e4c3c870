"""varoz as an ordinary process in the sandbox, where it serves its bus objects and touches nothing of the machine."""

import socket

import pytest

from tests.native.bus_peer import SUBSCRIBE
from tests.support import TIMEOUT, wait_for

# A /dev of its own, so that the test can be the log daemon.
PRIVATE_DEV = """
mkdir /tmp/dev
for node in null urandom; do touch /tmp/dev/$node && mount --bind /dev/$node /tmp/dev/$node; done
mount --rbind /tmp/dev /dev
"""


class Varoz:
    def __init__(self, sandbox, bus):
        self.sandbox = sandbox
        self.bus = bus
        sandbox.run(PRIVATE_DEV)
        sandbox.stub("/sbin/vozez", "exit 1")
        self.syslog = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.syslog.bind(str(sandbox.path("/dev/log")))
        self.syslog.settimeout(TIMEOUT)
        self.process = sandbox.start("varoz", "-S", "-d", "2")
        self.connect()

    def connect(self):
        self.sandbox.wait_for("ubus list system")
        self.peer = self.bus.peer()

    def request(self, path, method, /, fds=(), **arguments):
        """The status and the reply, if any."""
        status, replies = self.peer.call(self.peer.lookup(path), method, arguments, fds=fds)
        return status, replies[0] if replies else None

    def call(self, method, /, path="service", **arguments):
        status, reply = self.request(path, method, **arguments)
        assert status == 0
        return reply

    def set(self, name="s", /, **instance):
        """Defines a service with the one instance "i"."""
        self.call("set", name=name, instances={"i": instance})

    def instances(self, name="s"):
        return self.call("list", name=name).get(name, {}).get("instances", {})

    def pid(self, name="s", instance="i"):
        return self.instances(name).get(instance, {}).get("pid")

    def wait_for_exit(self, name="s"):
        """The exit code."""
        wait_for(lambda: not self.pid(name), "the end of the instance")
        return self.instances(name)["i"]["exit_code"]

    def wait_for_new_pid(self, old):
        return wait_for(lambda: (pid := self.pid()) != old and pid, "a new process")

    def wait_for_file(self, path, content):
        file = self.sandbox.path(path)
        wait_for(lambda: file.exists() and file.read_text() == content, f"{content!r} in {path}")

    def subscribe(self, path="service"):
        """A function that returns the type and the message of the next notification."""
        peer = self.bus.peer()
        assert peer.status(SUBSCRIBE, objid=peer.add(), target=peer.lookup(path)) == 0

        def following():
            message = peer.next()
            return message["method"], message["data"]

        return following


@pytest.fixture
def varoz(sandbox, sandbox_bus):
    manager = Varoz(sandbox, sandbox_bus)
    yield manager
    manager.syslog.close()
    assert manager.process.stop() == 0, manager.process.output
