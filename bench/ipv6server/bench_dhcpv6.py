"""DHCPv6 exchanges per second, and memory, with 100 and 1,000 bindings: dorozo beside kea-dhcp6 in the same run.

The same client asks both: one SOLICIT with Rapid Commit for each new client, answered with a REPLY. dorozo rewrites
and syncs its lease file after each exchange; kea keeps its leases in memory here."""

import json
import shutil

import pytest

from tests.support import SOURCE

PROBE = f"python3 {SOURCE}/tests/system/ipv6server/dhcpv6_probe.py eth0"
STEPS = [100, 900]
DOROZO = """
config dorozo dorozo
	option leasefile /tmp/dorozo.leases

config dhcp lan
	option interface lan
	option ifname eth0
	option dhcpv6 server
	option dhcpv6_hostidlength 32
"""
KEA = {
    "interfaces-config": {"interfaces": ["eth0"]},
    "lease-database": {"type": "memfile", "persist": False},
    "server-id": {"type": "LL", "persist": False},
    "subnet6": [
        {
            "id": 1,
            "subnet": "2001:db8:1::/64",
            "interface": "eth0",
            "rapid-commit": True,
            "pools": [{"pool": "2001:db8:1::1000/116"}],
        }
    ],
}


def resident_kib(host, pid):
    status = host.read(f"/proc/{pid}/status")
    return int(next(line for line in status.splitlines() if line.startswith("VmRSS:")).split()[1])


def run_server(lab, name, command):
    segment = lab.segment()
    server = segment.host("2001:db8:1::1/64")
    client = segment.host()
    process = command(server)
    rows = []
    bindings = 0
    for step in STEPS:
        result = json.loads(client.run(f"{PROBE} rapid {step} {bindings}", timeout=600).out)
        bindings += step
        assert result["answered"] == step, result
        rows.append((name, bindings, step / result["seconds"], resident_kib(server, process.pid)))
    process.stop()
    return rows


def dorozo(server):
    server.write("/tmp/config/dhcp", DOROZO)
    process = server.start(f"exec {shutil.which('dorozo')} -u -c /tmp/config -l 3")
    server.wait_for("test -e /tmp/dorozo.leases")
    return process


def kea(server):
    server.write("/etc/kea/bench.conf", json.dumps({"Dhcp6": KEA}))
    return server.start("mkdir -p /run/kea /var/run/kea; exec kea-dhcp6 -c /etc/kea/bench.conf").wait_for_output(
        "DHCP6_STARTED"
    )


@pytest.mark.timeout(1800)
def test_exchanges_per_second_and_memory(lab):
    rows = run_server(lab, "dorozo", dorozo) + run_server(lab, "kea-dhcp6", kea)
    print(f"\n{'server':12}{'bindings':>10}{'exchanges/s':>14}{'RSS KiB':>10}")
    for name, bindings, rate, rss in rows:
        print(f"{name:12}{bindings:10}{rate:14.0f}{rss:10}")
