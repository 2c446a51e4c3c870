"""New UDP flows a second through full-cone NAT, beside masquerading in the same guest."""

import time

from tests.support import wait_for
from tests.system.fullcone.gateway import Flows, Gateway

FLOWS = 10_000


def test_new_flows(lab):
    gateway = Gateway(lab, memory=512)
    flows = Flows(gateway)
    gateway.router.run("sysctl -w net.netfilter.nf_conntrack_max=100000")
    gateway.run("sysctl -w net.netfilter.nf_conntrack_udp_timeout=600")

    def rate(statement, mappings):
        gateway.load(statement, inbound="fullcone" if statement == "fullcone" else "counter")
        wait_for(lambda: flows.open([(1, 1)]))
        flows.open((2000 + n, 1) for n in range(mappings))
        start = time.monotonic()
        opened = flows.open((2000 + n % mappings, 2 + n // mappings) for n in range(FLOWS))
        return opened / (time.monotonic() - start)

    for mappings in 100, 30_000:
        ours, peer = (max(rate(statement, mappings) for _ in range(2)) for statement in ("fullcone", "masquerade"))
        print(f"\n{mappings} mappings: {ours:.0f} flows/s, masquerade {peer:.0f}: {ours / peer:.2f}x")
