"""fwtool on a pipe: its memory must not grow with the image. cksum, which also sums every byte, is the peer."""

import subprocess
import time
from pathlib import Path

MEGABYTE = bytes(1000 * 1000)


def measure(command, megabytes):
    """Seconds and peak resident KiB, which is read just before the pipe is closed."""
    start = time.monotonic()
    with subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL) as process:
        for _ in range(megabytes):
            process.stdin.write(MEGABYTE)
        peak = int(Path(f"/proc/{process.pid}/status").read_text().partition("VmHWM:")[2].split()[0])
    return time.monotonic() - start, peak


def test_memory_on_a_long_pipe():
    print()
    peaks = {}
    for command in ["fwtool", "-q", "-T", "-i", "/dev/null", "-"], ["cksum"]:
        for megabytes in 2, 200:
            seconds, peaks[command[0], megabytes] = measure(command, megabytes)
            print(f"{command[0]:8}{megabytes:4} MB {seconds:6.2f} s {peaks[command[0], megabytes]:6} KiB")
    assert peaks["fwtool", 200] < peaks["fwtool", 2] + 1024
