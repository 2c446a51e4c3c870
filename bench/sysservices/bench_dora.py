"""Messages a second that dora takes in, and its memory meanwhile, beside busybox's syslogd with a ring of the same size."""

import re
import time

import pytest

from sysservices.tests.test_log import isolate_dev

MESSAGES = 200_000


@pytest.mark.parametrize("daemon", ["dora -S 64", "busybox syslogd -n -C64"])
def test_flood(sandbox, sandbox_bus, daemon):
    isolate_dev(sandbox)
    sandbox.write("/tmp/lines", "".join(f"message {n} of a flood, as long as a usual one\n" for n in range(MESSAGES)))
    process = sandbox.start(*daemon.split())
    sandbox.wait_for("test -S /dev/log")

    rates, memory = [], []
    for _ in range(5):
        start = time.perf_counter()
        sandbox.run("/usr/bin/logger", "--file", "/tmp/lines")
        rates.append(MESSAGES / (time.perf_counter() - start))
        memory.append(int(re.search(r"RssAnon:\s+(\d+)", sandbox.read(f"/proc/{process.pid}/status"))[1]))
    print(f"\n{daemon}: {max(rates):,.0f} messages/s; private KiB after each round: {memory}")
    assert memory[-1] == memory[0]
