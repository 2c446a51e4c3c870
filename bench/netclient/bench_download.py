"""A large download over loopback, beside curl."""

import json
from statistics import median

from netclient.tests.web import start_servers

ROUNDS = 5


def test_throughput_and_memory(sandbox):
    start_servers(sandbox)
    sandbox.run("truncate -s 1G /srv/large")
    for scheme in "http", "https":
        url = f"{scheme}://localhost/large"
        commands = [f"zavuvoz-izori -q --ca-certificate=/srv/ca.pem -O /dev/null {url}",
                    f"curl -s --cacert /srv/ca.pem -o /dev/null {url}"]  # fmt: skip
        # Short rounds that take turns, so that a change in the machine's other load falls on both.
        rounds = []
        for _ in range(ROUNDS):
            report = sandbox.run("hyperfine", "-N", "-r", "2", "--style", "none", "--export-json", "-", *commands)
            rounds.append([1024 / result["min"] for result in json.loads(report.stdout)["results"]])
        ours, peer = (median(speeds) for speeds in zip(*rounds))
        ratio = median(mine / theirs for mine, theirs in rounds)
        peak = sandbox.run(f"time -f %M {commands[0]}").stderr.strip()
        print(f"\n{scheme}, medians of {ROUNDS}: {ours:.0f} MiB/s, curl {peer:.0f}: {ratio:.2f}x; {peak} KiB at most")
