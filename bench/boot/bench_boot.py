"""Where the time of a first boot goes, beside the kernel's own start in the same run."""

import re

from tests.system.lab.router import BOOT_TIMEOUT

MARK = """
read -r uptime _ </proc/uptime
read -r _ _ _ _ last_pid </proc/loadavg
echo "mark $uptime $last_pid end" >/dev/console
"""
MARKS = {
    "/lib/preinit/00_mark": MARK,
    "/etc/rc.d/S00_mark": f"#!/bin/sh{MARK}",
    "/etc/rc.d/S99zz_mark": f"#!/bin/sh{MARK}",
}
# Each stage ends at a mark, and has so many seconds of fixed waiting.
STAGES = [("kernel, /init and init", 0), ("preinit and coldplug", 4), ("init scripts", 1)]


def test_boot_time(fresh_lab):
    console = fresh_lab.router(wait=False, files=MARKS).console
    marks = [console.expect(r"mark (\S+) (\d+) end", BOOT_TIMEOUT).groups() for _ in STAGES]
    kernel = re.search(r"\[ *([\d.]+)\] Run /init", console.text)

    print(f"\n{'stage':26}{'seconds':>9}{'without waits':>15}{'processes':>11}")
    time, pid = 0.0, 0
    for (stage, waits), (uptime, last_pid) in zip(STAGES, marks):
        spent = float(uptime) - time
        print(f"{stage:26}{spent:9.1f}{spent - waits:15.1f}{int(last_pid) - pid:11}")
        time, pid = float(uptime), int(last_pid)
    print(f"{'total':26}{time:9.1f}{time - sum(waits for _, waits in STAGES):15.1f}{pid:11}")
    if kernel:
        print(f"{'the kernel alone':26}{float(kernel[1]):9.1f}")
