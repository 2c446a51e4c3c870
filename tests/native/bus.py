"""Fixtures that run a private bus daemon: `bus` on a socket of its own, `sandbox_bus` at the default path in the sandbox."""

import json
import tempfile
from pathlib import Path

import pytest

from tests.native.bus_peer import Peer
from tests.support import wait_for

DEFAULT_SOCKET = "/var/run/ubus/ubus.sock"


class Bus:
    def __init__(self, place, socket, reached_at, options=()):
        self.socket = socket
        self._place = place
        self._reached_at = reached_at
        self._options = ["-s", socket, *options]
        self._peers = []
        self.start()

    def start(self):
        """Starts the daemon, or starts it again after `daemon.stop()`."""
        self.daemon = self._place.start("ravad", *self._options)
        wait_for(self._answers, "the bus daemon", interval=0.01)

    def _answers(self):
        assert self.daemon.running, self.daemon.output
        try:
            Peer(self._reached_at).close()
        except (FileNotFoundError, ConnectionError):
            return False
        return True

    def peer(self):
        """A new connection of the Python client."""
        self._peers.append(Peer(self._reached_at))
        return self._peers[-1]

    def ubus(self, *arguments, **options):
        return self._place.run("ubus", "-s", self.socket, *arguments, **options)

    def start_ubus(self, *arguments, **options):
        return self._place.start("ubus", "-s", self.socket, *arguments, **options)

    def call(self, path, method, /, **arguments):
        """The reply of a call that must succeed; None when there is none."""
        return json.loads(self.ubus("-S", "call", path, method, json.dumps(arguments)).out or "null")

    def close(self):
        self.daemon.stop()
        for peer in self._peers:
            peer.close()


@pytest.fixture
def bus(local):
    # Not in tmp_path: a socket's path must be short, and other users must be able to reach it.
    with tempfile.TemporaryDirectory() as name:
        directory = Path(name)
        directory.chmod(0o755)
        (directory / "acl").mkdir()
        private = Bus(local, directory / "socket", directory / "socket", ["-A", directory / "acl"])
        private.acl_directory = directory / "acl"
        yield private
        private.close()


@pytest.fixture
def sandbox_bus(sandbox):
    private = Bus(sandbox, DEFAULT_SOCKET, sandbox.path(DEFAULT_SOCKET))
    yield private
    private.close()
