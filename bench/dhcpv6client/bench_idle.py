"""How often a bound, idle DHCPv6 client wakes up, beside the DHCPv4 client bound on the same uplink."""

import json
import time

from tests.support import wait_for
from tests.system.dhcpv6client.test_uplink import KEA

QUIET = {key: value for key, value in KEA.items() if key != "loggers"} | {"renew-timer": 3000, "rebind-timer": 3500}
MINUTES = 2


def wakeups(router, program):
    """The times the program has been scheduled so far."""
    pid = router.run(f"pidof {program}").out.split()[0]
    fields = dict(line.split(":", 1) for line in router.read(f"/proc/{pid}/status").splitlines() if ":" in line)
    return int(fields["voluntary_ctxt_switches"]) + int(fields["nonvoluntary_ctxt_switches"])


def test_an_idle_bound_client_sleeps(router, wan_host):
    wan_host.write("/etc/kea/dhcp6.conf", json.dumps({"Dhcp6": QUIET}))
    wan_host.start("mkdir -p /run/kea /var/run/kea; exec kea-dhcp6 -c /etc/kea/dhcp6.conf").wait_for_output(
        "DHCP6_STARTED")
    wan_host.start("exec dnsmasq -d -p 0 --dhcp-authoritative --leasefile-ro --dhcp-range=198.51.100.50,198.51.100.50,1h")
    router.run("ifup wan; ifup wan6")
    wait_for(lambda: router.ubus("network.interface.wan6", "status").get("ipv6-prefix"), "a DHCPv6 lease")
    wait_for(lambda: router.ubus("network.interface.wan", "status").get("ipv4-address"), "a DHCPv4 lease")

    before = {program: wakeups(router, program) for program in ("rudir6u", "udhcpc")}
    time.sleep(MINUTES * 60)  # a measurement over a fixed time, not a wait for a condition
    after = {program: wakeups(router, program) for program in before}

    print(f"\n{'client':10}{'wake-ups a minute':>20}")
    for program in before:
        print(f"{program:10}{(after[program] - before[program]) / MINUTES:20.1f}")
