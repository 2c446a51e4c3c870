"""ipcalc.sh and the library under it, against Python's ipaddress."""

import random
from ipaddress import IPv4Address, IPv4Interface, IPv4Network


def figures(text):
    return dict(line.split("=") for line in text.split())


def test_random_subnets_and_pools(sandbox):
    rng = random.Random(6)
    for prefix in [*range(33), *range(24, 31)]:
        own = IPv4Interface((rng.getrandbits(32), prefix))
        net, offset, limit = own.network, rng.randrange(300), rng.randrange(1, 300)
        expected = {"IP": own.ip, "NETMASK": net.netmask, "NETWORK": net[0], "PREFIX": prefix}
        expected |= {"COUNT": net.num_addresses} | ({"BROADCAST": net[-1]} if prefix <= 30 else {})

        lowest, highest = (int(net[1]), int(net[-2])) if prefix <= 30 else (int(net[0]), int(net[-1]))
        start = max(lowest, int(net[offset % net.num_addresses]))
        start += start == int(own.ip)
        end = min(highest, start + limit - 1)
        end -= end == int(own.ip)

        spelling = rng.choice([own.with_prefixlen, own.with_netmask, f"{own.ip} {net.netmask}"])
        result = sandbox.run(f"ipcalc.sh {spelling} {offset} {limit}", check=False)
        if start > end:
            assert (result.returncode, result.stderr) == (1, f"network ({net}) too small\n")
            continue
        expected |= {"START": IPv4Address(start), "END": IPv4Address(end)}
        assert figures(result.check().stdout) == {name: str(value) for name, value in expected.items()}
        assert ("inside range" in result.stderr) == (start < int(own.ip) < end)


def test_notations(sandbox):
    assert figures(sandbox.run("ipcalc.sh -d 192.168.1.1/24").stdout)["IP"] == "3232235777"
    assert figures(sandbox.run("ipcalc.sh -x 192.168.1.1/24 0 300").stdout)["START"] == "c0a80102"


def test_bad_input(sandbox):
    for arguments, message in [
        ("10.0.0.1", "Usage: ipcalc.sh [ -d | -x ] address/prefix [ start limit ]"),
        ("10.0.0.1/8 5", "Usage: ipcalc.sh [ -d | -x ] address/prefix [ start limit ]"),
        ("10.0.0.1/33", "Prefix out of range (33)"),
        ("10.0.0.1/255.255.0.1", "Not a contiguous netmask (ffff0001)"),
        ("10.0.0.1/8 'a[1]' 1", "Not a decimal integer (a[1])"),
        ("10.0.0.1/8 010 1", "Not normalized notation (010)"),
        ("10.0.0.1/8 1 4294967296", "Out of range (4294967296)"),
        *((f"{a}/8", f"Not a dotted quad ({a})") for a in ("192.168.01.1", "1.2.3", "1.2.3.4.", "1.2.3.256")),
    ]:
        result = sandbox.run(f"ipcalc.sh {arguments}", check=False)
        assert (result.returncode, result.stdout, result.stderr) == (1, "", f"{message}\n")


def test_address_classes_at_their_bounds(sandbox):
    for function, networks in {
        "is_rfc1918": ["10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"],
        "is_rfc3927": ["169.254.0.0/16"],
        "is_loopback": ["127.0.0.0/8"],
        "is_multicast": ["224.0.0.0/4"],
    }.items():
        for net in map(IPv4Network, networks):
            bounds = f"{int(net[0]) - 1} {int(net[0])} {int(net[-1])} {int(net[-1]) + 1}"
            script = f". /lib/functions/ipv4.sh; for n in {bounds}; do {function} inside $n; printf $inside; done"
            assert sandbox.run(script).out == "0110", net
