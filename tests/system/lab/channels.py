"""The three ways into a machine: its console, the agent in the guest, and QEMU's monitor."""

import json
import re
import socket
import struct
import threading

from tests.support import TIMEOUT, wait_for


def connect(path, qemu):
    connection = socket.socket(socket.AF_UNIX)
    wait_for(lambda: connection.connect_ex(str(path)) == 0 or not qemu.running, f"QEMU's socket {path.name}")
    connection.settimeout(TIMEOUT)
    return connection


class Console:
    """The serial console, which is QEMU's standard input and output."""

    def __init__(self, qemu):
        self._qemu = qemu
        self._position = 0

    @property
    def text(self):
        return self._qemu.output

    def send(self, text):
        self._qemu.popen.stdin.write(text.encode())
        self._qemu.popen.stdin.flush()

    def skip(self):
        """Makes `expect` look only at what is printed from now on."""
        self._position = len(self.text)

    def search(self, pattern):
        """Like `expect`, without waiting."""
        if match := re.compile(pattern).search(self.text, self._position):
            self._position = match.end()
        return match

    def expect(self, pattern, timeout=TIMEOUT):
        """Waits for a regular expression in what was printed after the last match, and returns the match."""
        __tracebackhide__ = True

        def found():
            running = self._qemu.running
            match = self.search(pattern)
            assert match or running, f"the machine stopped without printing {pattern!r}"
            return match

        return wait_for(found, f"{pattern!r} on the console", timeout)


class Agent:
    """The other end of agent.cpp."""

    _HEADER = struct.Struct("<iII")
    _GREETING = b"lab-agent ready\n"
    _TIMED_OUT = -1

    def __init__(self, connection):
        self._socket = connection
        self._lock = threading.Lock()
        self.attached = False

    def _receive(self, size):
        data = bytearray()
        while len(data) < size:
            chunk = self._socket.recv(size - len(data))
            assert chunk, "the machine has stopped"
            data += chunk
        return bytes(data)

    def attach(self):
        """Waits for a new agent, passing over whatever an earlier one left unfinished."""
        self._socket.settimeout(TIMEOUT)
        received = b""
        while not received.endswith(self._GREETING):
            received += self._receive(1)
        self.attached = True

    def run(self, script, data, timeout):
        __tracebackhide__ = True
        with self._lock:
            assert self.attached, "the guest's agent is not running"
            self.attached = False  # until the whole reply is in
            self._socket.settimeout(timeout + 30)
            self._socket.sendall(self._HEADER.pack(int(timeout), len(script), len(data)) + script + data)
            status, *sizes = self._HEADER.unpack(self._receive(self._HEADER.size))
            stdout, stderr = map(self._receive, sizes)
            self.attached = True
        assert status != self._TIMED_OUT, f"{script!r} did not end in {timeout} s\n{stdout!r}\n{stderr!r}"
        return status, stdout, stderr


class Monitor:
    """QMP. Calling it runs a command: `qmp("set_link", name="eth0", up=False)`."""

    def __init__(self, connection):
        self._stream = connection.makefile("rw")
        self._events = []
        self._stream.readline()
        self("qmp_capabilities")

    def __call__(self, command, **arguments):
        print(json.dumps({"execute": command, "arguments": arguments}), file=self._stream, flush=True)
        while "event" in (message := json.loads(self._stream.readline())):
            self._events.append(message)
        assert "return" in message, f"{command}: {message}"
        return message["return"]

    def take_event(self, name):
        """The oldest event of that name that has not been taken yet, if there is one."""
        self("query-status")
        event = next((event for event in self._events if event["event"] == name), None)
        if event:
            self._events.remove(event)
        return event

    def wait_for_event(self, name, timeout=TIMEOUT):
        return wait_for(lambda: self.take_event(name), f"QEMU's event {name}", timeout)
