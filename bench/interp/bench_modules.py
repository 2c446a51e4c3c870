"""What serving the bus costs a script."""

import re
from pathlib import Path

from tests.native.fixtures import NATIVE

SERVER = """
    const ubus = require("ubus");
    ubus.connect(ARGV[0]).publish("cycles", {make: {call: request => { request.self = request; return {}; }}});
    require("uloop").run();"""


def test_serving_calls_keeps_memory_flat(local, bus):
    server = local.start("zeder", "-L", NATIVE / "usr/lib/zeder", "-e", SERVER, bus.socket)
    bus.ubus("wait_for", "cycles")
    peer = bus.peer()
    target = peer.lookup("cycles")

    def kilobytes_after(calls):
        for _ in range(calls):
            assert peer.call(target, "make")[0] == 0
        return int(re.search(r"VmRSS:\s*(\d+)", Path(f"/proc/{server.pid}/status").read_text())[1])

    few, many = kilobytes_after(100), kilobytes_after(10_000)
    print(f"\nafter 100 calls {few} KB, after 10,000 more {many} KB")
    assert many <= few * 1.05
