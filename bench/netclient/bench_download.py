"""A large download over loopback, beside curl."""

import json

from netclient.tests.web import start_servers


def test_throughput_and_memory(sandbox):
    start_servers(sandbox)
    sandbox.run("truncate -s 1G /srv/large")
    for scheme in "http", "https":
        url = f"{scheme}://localhost/large"
        commands = [f"zavuvoz-izori -q --ca-certificate=/srv/ca.pem -O /dev/null {url}",
                    f"curl -s --cacert /srv/ca.pem -o /dev/null {url}"]  # fmt: skip
        report = sandbox.run("hyperfine", "-N", "-r", "5", "--style", "none", "--export-json", "-", *commands).stdout
        ours, peer = (1024 / result["min"] for result in json.loads(report)["results"])
        peak = sandbox.run(f"time -f %M {commands[0]}").stderr.strip()
        print(f"\n{scheme}: {ours:.0f} MiB/s, curl {peer:.0f}: {ours / peer:.2f}x; peak memory {peak} KiB")
