"""A large download over loopback, beside curl, and over https also beside curl offering our client's first suite."""

import json
from statistics import median

from netclient.tests.web import start_servers

ROUNDS = 5
# Our client offers ChaCha20-Poly1305 first, which suits a processor without instructions for AES; curl offers AES-GCM
# first, and the server takes the client's order.
SAME_SUITE = "--tls13-ciphers TLS_CHACHA20_POLY1305_SHA256"


def test_throughput_and_memory(sandbox):
    start_servers(sandbox)
    sandbox.run("truncate -s 1G /srv/large")
    for scheme in "http", "https":
        url = f"{scheme}://localhost/large"
        commands = [f"zavuvoz-izori -q --ca-certificate=/srv/ca.pem -O /dev/null {url}",
                    f"curl -s --cacert /srv/ca.pem -o /dev/null {url}"]  # fmt: skip
        if scheme == "https":
            commands.append(f"{commands[1]} {SAME_SUITE}")
        # Short rounds that take turns, so that a change in the machine's other load falls on each.
        rounds = []
        for _ in range(ROUNDS):
            report = sandbox.run("hyperfine", "-N", "-r", "2", "--style", "none", "--export-json", "-", *commands)
            rounds.append([1024 / result["min"] for result in json.loads(report.stdout)["results"]])
        ours, *peers = (median(speeds) for speeds in zip(*rounds))
        ratios = [median(speeds[0] / speeds[peer] for speeds in rounds) for peer in range(1, len(commands))]
        peak = sandbox.run(f"time -f %M {commands[0]}").stderr.strip()
        print(f"\n{scheme}, medians of {ROUNDS}: {ours:.0f} MiB/s, curl {peers[0]:.0f}: {ratios[0]:.2f}x", end="")
        if scheme == "https":
            print(f"; curl offering ChaCha20 first {peers[1]:.0f}: {ratios[1]:.2f}x", end="")
        print(f"; {peak} KiB at most")
