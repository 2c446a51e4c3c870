"""The rings as others see them: a collector that knows only the layout, the bus, tcpdump and tshark."""

import json
import mmap
import os
import socket
import struct
import subprocess
import time

import pytest

from tests.support import BUILD, TIMEOUT, wait_for

ADD_RING, REMOVE_RING, NOTIFY = 0, 1, 2
MESSAGE = struct.Struct("<B3xIII")


def named_records(data):
    """The (name, value) of each record, as far as an announcement needs it."""
    while data:
        header, name_length = struct.unpack_from(">IH", data)
        kind, length = header >> 24 & 0x7F, header & 0xFFFFFF
        value = data[4 + (name_length + 6) // 4 * 4 : length]
        if kind == 1:
            value = [element for _, element in named_records(value)]
        else:
            value = value[:-1].decode() if kind == 3 else int.from_bytes(value)
        yield data[6 : 6 + name_length].decode(), value
        data = data[(length + 3) // 4 * 4 :]


class Collector:
    """Waits for one client and the announcement of its ring."""

    def __init__(self, path):
        with socket.socket(socket.AF_UNIX) as server:
            server.settimeout(TIMEOUT)
            server.bind(str(path))
            server.listen()
            self.client, _ = server.accept()
        path.unlink()
        self.client.settimeout(TIMEOUT)
        self.announcement, self.description, [fd] = self.receive()
        self.client.send(MESSAGE.pack(ADD_RING, 0, 0, 0))
        self.memory = mmap.mmap(fd, 0)
        os.close(fd)

    def receive(self):
        start, fds, _, _ = socket.recv_fds(self.client, MESSAGE.size + 4, 1)
        length = int.from_bytes(start[-3:]) - 4
        payload = self.client.recv(length) if length else b""
        return MESSAGE.unpack_from(start), dict(named_records(payload)), fds

    def entries(self):
        ring_size, data_size = struct.unpack_from("<II", self.memory)
        (head,) = struct.unpack_from("<I", self.memory, 32)
        data = self.memory[-data_size:]
        slots = [struct.unpack_from("<IIQ", self.memory, 44 + 16 * (i % ring_size)) for i in range(head)]
        return [(data[offset : offset + length + 1], microseconds / 1e6) for offset, length, microseconds in slots]


def test_an_arm_writer_announces_notifies_and_comes_back(local, tmp_path):
    path = tmp_path / "socket"
    emulator = ["qemu-arm", "-E", f"LD_LIBRARY_PATH={BUILD}/armhf/lib"]
    writer = local.start(*emulator, BUILD / "armhf/bin/ring-writer", "fixed", path, stdin=subprocess.PIPE, bufsize=0)
    collector = Collector(path)
    assert collector.announcement == (ADD_RING, 0, 512, 8192)
    assert collector.description == {"name": "lines", "flags": [["low", 1], ["high", 1 << 40]]}
    assert struct.unpack_from("<4I", collector.memory) == (512, 8192, 1, 7)
    assert len(collector.memory) == 3 * 4096 + 8192

    for mask, line in (5, b"first\n"), (1 << 31, b"second\n"):
        struct.pack_into("<I", collector.memory, 24, mask)
        writer.popen.stdin.write(line)
        assert collector.receive() == ((NOTIFY, 0, mask, 0), {}, [])

    collector.client.close()
    collector = Collector(path)
    texts, times = zip(*collector.entries())
    assert texts == (b"first\0", b"second\0")
    assert time.time() - 600 < times[0] <= times[1] <= time.time()

    writer.popen.stdin.close()
    assert collector.receive()[0] == (REMOVE_RING, 0, 0, 0)
    assert writer.wait() == 0


def test_entries_cost_no_system_call(run):
    def calls(entries):
        trace = run("strace", "-e", "!clock_gettime", "ring-writer", "flood", entries, env={"ASAN_OPTIONS": "detect_leaks=0"})
        return len(trace.stderr.splitlines())

    assert calls(1_000_000) < calls(1) + 50


class TestConfiguration:
    @pytest.fixture(autouse=True)
    def collector(self, sandbox, sandbox_bus):
        self.sandbox = sandbox
        self.bus = sandbox_bus
        sandbox.start("ring-collector")
        sandbox.wait_for("ubus list udebug")

    def call(self, method, **arguments):
        return self.bus.call("udebug", method, **arguments) or {}

    def test_rings_follow_the_settings(self):
        self.call("set", writer={"enabled": "1", "step": "first"})
        writer = self.sandbox.start("ring-writer configured").wait_for_output("applied first")
        defaults = {"log": [1024, 65536], "nl": [128, 8192]}
        wait_for(lambda: self.call("rings") == defaults)

        for step, (settings, rings) in enumerate([
            ({"enabled": "1", "nl": "0", "log_size": "131072"}, {"log": [1024, 131072]}),
            ({"enabled": "1", "log_entries": "2000"}, defaults | {"log": [2048, 65536]}),
            ({"enabled": "0", "log": "1"}, {}),
            ({"enabled": "1", "log_size": "4000000000"}, {"nl": defaults["nl"]}),
            ({}, {}),
        ]):  # fmt: skip
            self.call("set", other={"enabled": "1"})
            self.call("set", writer=settings | {"step": str(step)})
            writer.wait_for_output(f"applied {step}")
            wait_for(lambda: self.call("rings") == rings, str(settings))
        assert writer.output.count("applied") == 6

    def test_exports_are_read_by_tcpdump_and_tshark(self):
        self.sandbox.start("ring-writer configured")
        self.call("set", writer={"enabled": "1"})

        def exported(name, reader):
            request = json.dumps({"name": name, "path": "/tmp/ring.pcapng"})
            return f"ubus call udebug export '{request}' && {reader} -r - </tmp/ring.pcapng"

        self.sandbox.wait_for(exported("log", "tshark -T fields -e frame.interface_name -e data"), "log\t" + b"tick".hex())
        self.sandbox.wait_for(exported("nl", "tshark -T fields -e netlink-route.ifa_prefixlen"), "24")
        assert "link-type NETLINK" in self.sandbox.run(exported("nl", "tcpdump -Z root")).stderr
